// The instruction mnemonics of the Z80 (with the common undocumented SLL
// and SL1), the Z180 and the 8080: the one list the tool reads them from.
// By the safe rules (format/safe.h) a line's first word that is one of
// them, in any case, followed by a colon is no colon label: some
// assemblers read the colon as the end of a statement (` ei: ret` is two
// instructions), and a label in column 0 would be read where they read one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/bits.h"

inline constexpr auto kMnemonics = std::to_array<std::string_view>(
    {// Z80
     "ADC", "ADD", "AND", "BIT", "CALL", "CCF", "CP", "CPD", "CPDR", "CPI", "CPIR", "CPL", "DAA",
     "DEC", "DI", "DJNZ", "EI", "EX", "EXX", "HALT", "IM", "IN", "INC", "IND", "INDR", "INI",
     "INIR", "JP", "JR", "LD", "LDD", "LDDR", "LDI", "LDIR", "NEG", "NOP", "OR", "OTDR", "OTIR",
     "OUT", "OUTD", "OUTI", "POP", "PUSH", "RES", "RET", "RETI", "RETN", "RL", "RLA", "RLC", "RLCA",
     "RLD", "RR", "RRA", "RRC", "RRCA", "RRD", "RST", "SBC", "SCF", "SET", "SLA", "SRA", "SRL",
     "SUB", "XOR",
     // Z80, undocumented
     "SLL", "SL1",
     // Z180
     "IN0", "MLT", "OTDM", "OTDMR", "OTIM", "OTIMR", "OUT0", "SLP", "TST", "TSTIO",
     // 8080, less those of the Z80 above
     "ACI", "ADI", "ANA", "ANI", "CC", "CM", "CMA", "CMC", "CMP", "CNC", "CNZ", "CPE", "CPO", "CZ",
     "DAD", "DCR", "DCX", "HLT", "INR", "INX", "JC", "JM", "JMP", "JNC", "JNZ", "JPE", "JPO", "JZ",
     "LDA", "LDAX", "LHLD", "LXI", "MOV", "MVI", "ORA", "ORI", "PCHL", "RAL", "RAR", "RC", "RM",
     "RNC", "RNZ", "RP", "RPE", "RPO", "RZ", "SBB", "SBI", "SHLD", "SPHL", "STA", "STAX", "STC",
     "SUI", "XCHG", "XRA", "XRI", "XTHL"});

namespace mnemonics_internal {

inline constexpr size_t kShortest = 2, kLongest = 5;

// The bytes of a word, any case of a letter made its lower case: the bit
// of 0x40 of each byte copied into its bit of 0x20. A letter in either case
// gives the lower case; a digit, which has no 0x40, stays; no other byte
// gives a letter or a digit.
constexpr uint64_t Folded(uint64_t bytes) {
  return bytes | ((bytes >> 1) & 0x2020202020202020);
}

// A word of kShortest to kLongest characters as a number, its first
// character in the lowest byte, folded.
constexpr uint64_t KeyOf(std::string_view word) {
  uint64_t key = 0;
  for (size_t i = word.size(); i-- > 0;) key = key << 8 | static_cast<unsigned char>(word[i]);
  return Folded(key);
}

// For a word of n characters, the mask of its bytes when n lies in
// kShortest to kLongest, else 0, which no slot holds.
inline constexpr auto kWordMasks = [] {
  std::array<uint64_t, 256> masks{};
  for (size_t n = kShortest; n <= kLongest; ++n) masks[n] = (uint64_t{1} << (8 * n)) - 1;
  return masks;
}();

// The table: each key in the slot its hash names or the next one, so that
// a look-up reads two slots and never loops; the last slot is there for
// the last hash. The multiplier is the first drawn from kSeed on that
// places every key so: kSeed does for this list, found by drawing from
// 0x9E3779B97F4A7C15 (222 draws, more than a compiler takes at compile
// time). A changed list may need another seed.
inline constexpr size_t kSlotBits = 9, kSlots = size_t{1} << kSlotBits;
// Neither a key nor 0: no key has bytes past kLongest.
inline constexpr uint64_t kEmpty = ~uint64_t{0};
inline constexpr uint64_t kSeed = 0xEDCD46B33D6C1CB1;

constexpr size_t SlotOf(uint64_t key, uint64_t multiplier) {
  return static_cast<size_t>((key * multiplier) >> (64 - kSlotBits));
}

struct Table {
  uint64_t multiplier = 0;
  std::array<uint64_t, kSlots + 1> slots{};
};

// Each of kShortest to kLongest characters, in upper case, and no two alike.
constexpr bool WellFormed() {
  for (size_t i = 0; i < kMnemonics.size(); ++i) {
    const std::string_view word = kMnemonics[i];
    if (word.size() < kShortest || word.size() > kLongest) return false;
    for (char c : word) {
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (kMnemonics[j] == word) return false;
    }
  }
  return true;
}
static_assert(WellFormed());

constexpr bool Places(uint64_t multiplier, Table* table) {
  table->multiplier = multiplier;
  table->slots.fill(kEmpty);
  for (std::string_view word : kMnemonics) {
    const size_t slot = SlotOf(KeyOf(word), multiplier);
    if (table->slots[slot] == kEmpty) {
      table->slots[slot] = KeyOf(word);
    } else if (table->slots[slot + 1] == kEmpty) {
      table->slots[slot + 1] = KeyOf(word);
    } else {
      return false;
    }
  }
  return true;
}

constexpr Table MakeTable() {
  Table table;
  // Odd multipliers drawn by a linear congruential step: near ones would
  // place the keys alike.
  for (uint64_t multiplier = kSeed; !Places(multiplier, &table);) {
    multiplier = (multiplier * 6364136223846793005u + 1442695040888963407u) | 1;
  }
  return table;
}

inline constexpr Table kTable = MakeTable();

}  // namespace mnemonics_internal

// Whether a word of n characters may be one of kMnemonics: as long as one.
inline bool MayBeMnemonic(size_t n) {
  using namespace mnemonics_internal;
  return n - kShortest <= kLongest - kShortest;
}

// Whether word[0, n) is one of kMnemonics in any case; n is at most 255.
// word lies in a padded record (runtime/bytes.h): 8 bytes are read there.
// As arithmetic, some 15 instructions with the two slots read; a caller
// that runs for every line asks MayBeMnemonic first (format/safe.cc).
[[gnu::always_inline]] inline bool IsMnemonic(const char* word, size_t n) {
  using namespace mnemonics_internal;
  uint64_t w = 0;
  std::memcpy(&w, word, sizeof w);
  const uint64_t key = Folded(w & kWordMasks[n]);
  const size_t slot = SlotOf(key, kTable.multiplier);
  const bool here = kTable.slots[slot] == key, next = kTable.slots[slot + 1] == key;
  return here | next;
}
