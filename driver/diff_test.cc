// --diff, end to end: what it prints, applied by patch -p1 and git apply to
// copies of the sources, gives the formatted files byte for byte.
#include "driver/diff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/test_support.h"
#include "reference/generated.h"

namespace {

struct Source {
  const char* name;
  std::string text;
};

// Sources of every shape a diff must carry: both line ends, no last line
// end, a lone CR and a stray LF in a CR LF file, a text after a Ctrl-Z,
// changes far apart and close together, a file already formatted, and
// one past a buffer.
std::vector<Source> Sources() {
  std::string spread;
  for (int i = 0; i < 40; ++i) spread += i % 9 == 0 ? "\tNOP\r\n" : "         NOP\r\n";
  return {
      {"crlf.asm", "START:\tLD\tA,5\t; load\r\n\tRET  \r\n"},
      {"lf.asm", "LOOP::\tDJNZ LOOP\n\tJP\tNZ,START\n"},
      {"no_end.asm", "; c\r\n\tNOP\r\nX:\tRET"},
      {"lone_cr.asm", "\tDB 1 ;c\r\tDB 2\r\n; x\r\n"},
      {"stray_lf.asm", "\tDB 1\nA\r\n\tNOP\r\n"},
      {"tail.asm", "\tNOP\r\n\x1A\tjunk\r\nmore"},
      {"sub/spread.asm", spread},
      {"sub/done.asm", "         NOP\r\n; c\r\n"},
      {"sub/big.asm", reference::TaggedSource(5, 300000, "\r\n")},
  };
}

std::vector<std::string> Names(const std::vector<Source>& sources) {
  std::vector<std::string> names;
  for (const Source& source : sources) names.push_back(source.name);
  return names;
}

void Plant(const ScratchDir& dir, const std::vector<Source>& sources) {
  for (const Source& source : sources) {
    std::filesystem::create_directories(std::filesystem::path(dir / source.name).parent_path());
    WriteFileOrDie(dir / source.name, source.text);
  }
}

}  // namespace

TEST(Diff, PatchAndGitApplyTurnTheSourcesIntoTheResults) {
  for (const char* rules : {"--no-settings", "--safe"}) {
    SCOPED_TRACE(rules);
    // --safe refuses a line ended by a CR alone: that source has no diff.
    std::vector<Source> sources = Sources();
    if (std::string(rules) == "--safe") {
      std::erase_if(sources, [](const Source& s) { return std::string(s.name) == "lone_cr.asm"; });
    }
    ScratchDir dir, formatted;
    Plant(dir, sources);
    Plant(formatted, sources);
    std::vector<std::string> args = {rules, "--diff"};
    for (const std::string& name : Names(sources)) args.push_back(name);
    RunResult diff = RunProgram(dir.path, args);
    ASSERT_EQ(diff.exit_code, 1) << diff.error_output;
    EXPECT_EQ(diff.error_output, "");
    EXPECT_EQ(diff.output.find("a/sub/done.asm"), std::string::npos)
        << "a formatted file in the diff";
    EXPECT_NE(diff.output.find("-X:\tRET\n\\ No newline at end of file\n+"), std::string::npos)
        << diff.output;
    // Nothing is touched.
    for (const Source& source : sources)
      EXPECT_TRUE(ReadFileOrDie(dir / source.name) == source.text);
    args[1] = "--in-place";
    args.push_back("--no-backup");
    ASSERT_EQ(RunProgram(formatted.path, args).exit_code, 0);

    WriteFileOrDie(dir / "changes.patch", diff.output);
    struct Tool {
      const char* name;
      std::vector<std::string> args;
    } tools[] = {
        {"patch", {"-p1", "--quiet", "-i", "changes.patch"}},
        {"git", {"apply", "--whitespace=nowarn", "changes.patch"}},
    };
    for (const Tool& tool : tools) {
      SCOPED_TRACE(tool.name);
      const std::string program = FindProgram(tool.name);
      if (program.empty()) {
        ADD_FAILURE() << "needs " << tool.name;
        continue;
      }
      ScratchDir copy;
      Plant(copy, sources);
      WriteFileOrDie(copy / "changes.patch", diff.output);
      RunOptions options;
      options.program = program;
      RunResult applied = RunProgram(copy.path, tool.args, options);
      ASSERT_EQ(applied.exit_code, 0) << applied.output << applied.error_output;
      for (const Source& source : sources) {
        EXPECT_TRUE(ReadFileOrDie(copy / source.name) == ReadFileOrDie(formatted / source.name))
            << source.name;
      }
    }
  }
}

// Exit codes as --check's: 0 when no file would change (and nothing is
// printed), 2 when some file cannot be read, which wins over 1.
TEST(Diff, ExitCodesAreTheCheck) {
  ScratchDir dir;
  WriteFileOrDie(dir / "done.asm", "         NOP\r\n");
  WriteFileOrDie(dir / "x.asm", "\tNOP\r\n");
  RunResult none = RunProgram(dir.path, {"--diff", "done.asm"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.output, "");
  RunResult missing = RunProgram(dir.path, {"--diff", "x.asm", "missing.asm"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.output, "--- a/x.asm\n+++ b/x.asm\n@@ -1 +1 @@\n-\tNOP\r\n+         NOP\r\n");
  EXPECT_EQ(missing.error_output, "missing.asm: cannot be opened (file not found)\n");
  EXPECT_EQ(RunProgram(dir.path, {"--diff"}).exit_code, 0);
}

// Hunks carry three lines of context; changes closer than seven lines share
// one.
TEST(Diff, ContextOfThreeLines) {
  ScratchDir dir;
  std::string text;
  for (int i = 1; i <= 20; ++i) {
    const bool changed = i == 2 || i == 8 || i == 20;
    text += (changed ? "\tX" : "         L") + std::to_string(i) + "\r\n";
  }
  WriteFileOrDie(dir / "x.asm", text);
  RunResult run = RunProgram(dir.path, {"--diff", "x.asm"});
  ASSERT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output.find("@@ -1,11 +1,11 @@\n"), run.output.find("@@")) << run.output;
  EXPECT_NE(run.output.find("@@ -17,4 +17,4 @@\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("\n@@", run.output.find("@@ -17")), std::string::npos) << run.output;
}
