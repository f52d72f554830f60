// The result to standard output, end to end: "zarozuv -", "zarozuv - -"
// and "zarozuv X.ASM -", as editors call them.
#include "driver/to_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/test_support.h"
#include "reference/generated.h"
#include "reference/reference.h"
#include "runtime/text_file.h"

namespace {

RunOptions InputOf(const std::string& bytes) {
  RunOptions options;
  options.input = bytes;
  return options;
}

}  // namespace

TEST(ToOutput, OnlyTheResultGoesToStandardOutput) {
  const std::string padding(3 * kTextBufferSize, '\x1A');
  struct Case {
    const char* name;
    std::string source;
    std::string result;  // the one-file form's
    std::string tail;    // what follows the result to standard output
  } cases[] = {
      {"CR LF", "START:\tLD\tA,5\t; load\r\n\tRET  \r\n",
       "START:   LD      A,5     ; load\r\n         RET\r\n", ""},
      {"LF", "START:\tLD\tA,5\n\tRET\n", "START:   LD      A,5\n         RET\n", ""},
      {"a last line without a line end", "A:\tNOP\n\tRET", "A:       NOP\n         RET\n", ""},
      // The one-file form leaves out what follows the first Ctrl-Z; the
      // filter keeps it after the result, as it is.
      {"the Ctrl-Z padding of an old file", "\tNOP\r\n\x1A\x1A\x1A", "         NOP\r\n",
       "\x1A\x1A\x1A"},
      {"text after a Ctrl-Z", "\tNOP\r\n\x1A garbage", "         NOP\r\n", "\x1A garbage"},
      {"text after buffers of Ctrl-Z padding", "\tNOP\r\n" + padding + "x", "         NOP\r\n",
       padding + "x"},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(OneFileResult(c.source), c.result) << c.name;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-"}, std::vector<std::string>{"-", "-"}}) {
      ScratchDir dir;
      RunResult run = RunProgram(dir.path, args, InputOf(c.source));
      EXPECT_EQ(run.exit_code, 0) << c.name << ": " << run.error_output;
      EXPECT_TRUE(run.output == c.result + c.tail) << c.name;
      EXPECT_EQ(run.error_output, "") << c.name;
      EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{}) << c.name;
    }
    // A file to standard output: the file and its folder stay as they were.
    ScratchDir dir;
    WriteFileOrDie(dir / "X.ASM", c.source);
    RunResult run = RunProgram(dir.path, {"X.ASM", "-"});
    EXPECT_EQ(run.exit_code, 0) << c.name << ": " << run.error_output;
    EXPECT_TRUE(run.output == c.result + c.tail) << c.name;
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"X.ASM"}) << c.name;
    EXPECT_TRUE(ReadFileOrDie(dir / "X.ASM") == c.source) << c.name;
  }
}

// A refused line leaves standard output empty, even when it comes in pass 2
// after more than a buffer of laid-out lines; its message and every other
// go to standard error as NAME:LINE: or NAME:, with the one-file form's
// exit code. Standard input is named by --stdin-filename, else "-".
TEST(ToOutput, RefusalsAndFailuresLeaveStandardOutputEmpty) {
  // Command column 201: the lines before the refused one just fit.
  const std::string long_label = std::string(200, 'L') + ":\r\n";
  std::string many;
  while (many.size() < 3 * kTextBufferSize / 2) many += "\tNOP\t; c\r\n";
  const std::string too_long = "NOP\r\n" + std::string(300, 'x') + "\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int exit_code;
    std::string errors;
  } cases[] = {
      {"too long as read", {"-"}, too_long, 2, "-:2: longer than 255 characters\n"},
      {"named by --stdin-filename",
       {"--stdin-filename", "src/x.asm", "-"},
       too_long,
       2,
       "src/x.asm:2: longer than 255 characters\n"},
      {"too long once laid out, after a buffer",
       {"-"},
       long_label + many + "  LD A," + std::string(60, 'B') + "\r\n",
       2,
       "-:" + std::to_string(reference::ReadText(long_label + many).lines.size() + 1) +
           ": longer than 255 characters once laid out\n"},
      {"missing file", {"NONE.ASM", "-"}, "", 2, "NONE.ASM: cannot be opened (file not found)\n"},
      {"a folder", {"sub", "-"}, "", 2, "sub: is a folder (name the files in it)\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    RunResult run = RunProgram(dir.path, c.args, InputOf(c.input));
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name;
    EXPECT_EQ(run.output, "") << c.name;
    EXPECT_EQ(run.error_output, c.errors) << c.name;
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"sub"}) << c.name;
  }
}

// A large text through a pipe, in both kinds of line ends: the same bytes
// as the one-file form, with less memory than the text takes.
TEST(ToOutput, LargeInputThroughAPipeInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer build reserves more address space than the limit";
#endif
  for (const char* line_end : {"\r\n", "\n"}) {
    // A block of distinct lines, repeated.
    const std::string block = reference::TaggedSource(1, 1 << 20, line_end);
    std::string source;
    while (source.size() < size_t{48} << 20) source += block;
    std::string expected = OneFileResult(source);
    ScratchDir dir;
    RunOptions options = InputOf(source);
    // The sanitizers reserve terabytes of address space for their shadows,
    // and an emulator the space of the machine it emulates.
    if (!ZAROZUV_SANITIZED && !ZAROZUV_EMULATED) options.address_space_limit = 32 << 20;
    RunResult run = RunProgram(dir.path, {"-"}, options);
    ASSERT_EQ(run.exit_code, 0) << run.error_output;
    EXPECT_TRUE(run.output == expected) << "the result differs from the one-file form's";
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{});
  }
}

// An editor's filter commands, where vim is installed: ":%!zarozuv -" over
// a file, and the :Zarozuv command of editors/zarozuv.vim (where vim has
// its scripting), which keeps a buffer that zarozuv refuses as it was.
TEST(ToOutput, VimFiltersABufferThroughIt) {
  std::string vim;
  for (const char* candidate : {"/usr/bin/vim.tiny", "/usr/bin/vim.basic", "/usr/bin/vim"}) {
    if (access(candidate, X_OK) == 0) vim = candidate;
  }
  if (vim.empty()) GTEST_SKIP() << "vim is not installed";
  // vim finds "zarozuv" on the PATH: the program, or its launcher.
  ScratchDir bin;
  ASSERT_EQ(symlink(ZAROZUV_BINARY, (bin / "zarozuv").c_str()), 0);
  const std::string folder = bin.path;
  const bool scripting = std::system(("'" + vim + "' --version | grep -q '+eval'").c_str()) == 0;
  const std::string refused = "ok:\tNOP\n" + std::string(300, '0') + "\n";
  // The project's settings pin the command column; :Zarozuv follows them.
  const std::string pinned = "[*.asm]\nzarozuv_command_column = 20\n";
  const std::string at_20 =
      "START:" + std::string(14, ' ') + "LD      A,5\n" + std::string(20, ' ') + "RET\n";
  struct Case {
    const char* name;
    const char* command;
    bool needs_scripting;
    std::string source;
    std::string result;
    std::string settings;  // the folder's .editorconfig, if any
  } cases[] = {
      {"filter, LF", "%!zarozuv -", false, "START:\tLD\tA,5\t; load\n\tRET  \nX::  NOP\n", "", ""},
      {":Zarozuv, LF", "Zarozuv", true, "START:\tLD\tA,5\n\tRET  \n\n\n", "", ""},
      {":Zarozuv, CR LF", "Zarozuv", true, "START:\tLD\tA,5\r\n\tRET\r\n", "", ""},
      {":Zarozuv, formatted", "Zarozuv", true, "         NOP\n", "         NOP\n", ""},
      {":Zarozuv, refused", "Zarozuv", true, refused, refused, ""},
      {":Zarozuv, by the settings", "Zarozuv", true, "START:\tLD\tA,5\n\tRET\n", at_20, pinned},
  };
  for (const Case& c : cases) {
    if (c.needs_scripting && !scripting) continue;
    ScratchDir dir;
    WriteFileOrDie(dir / "x.asm", c.source);
    if (!c.settings.empty()) WriteFileOrDie(dir / ".editorconfig", c.settings);
    std::string script = "cd '" + dir.path + "' && PATH='" + folder + "':$PATH '" + vim +
                         "' -u NONE -i NONE -N -Es -c 'source " ZAROZUV_SOURCE_DIR
                         "/editors/zarozuv.vim' -c '" +
                         c.command + "' -c 'wq' x.asm";
    if (!c.needs_scripting) {
      script = "cd '" + dir.path + "' && PATH='" + folder + "':$PATH '" + vim +
               "' -u NONE -i NONE -N -Es -c '" + c.command + "' -c 'wq' x.asm";
    }
    ASSERT_EQ(std::system(script.c_str()), 0) << script;
    std::string expected = c.result.empty() ? OneFileResult(c.source) : c.result;
    EXPECT_EQ(ReadFileOrDie(dir / "x.asm"), expected) << c.name;
  }
}

// "zarozuv - OUT.ASM" is the one-file form reading standard input: its
// report on standard output, the result in OUT.ASM.
TEST(ToOutput, StandardInputToAnOutFileIsTheOneFileForm) {
  const std::string source = "A:\tNOP\n";
  ScratchDir dir;
  RunResult run = RunProgram(dir.path, {"-", "OUT.ASM"}, InputOf(source));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.rfind(BannerText(), 0), 0u);
  EXPECT_NE(run.output.find("Saving \"OUT.ASM\"\r\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.error_output, "");
  EXPECT_EQ(ReadFileOrDie(dir / "OUT.ASM"), OneFileResult(source));
  EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"OUT.ASM"});
  // Standard input that is OUT.ASM itself would replace it with no backup.
  RunOptions itself;
  itself.stdin_path = dir / "OUT.ASM";
  RunResult refused = RunProgram(dir.path, {"-", "OUT.ASM"}, itself);
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.output, BannerText() + CrLf({"Error opening file : - (it is OUT.ASM itself; "
                                                 "name it in place of -)"}));
  EXPECT_EQ(ReadFileOrDie(dir / "OUT.ASM"), OneFileResult(source));
  // What follows a Ctrl-Z would be kept nowhere; its padding goes.
  RunResult after_ctrl_z = RunProgram(dir.path, {"-", "NEW.ASM"}, InputOf("A:\tNOP\n\x1A B\n"));
  EXPECT_EQ(after_ctrl_z.exit_code, 2);
  EXPECT_NE(after_ctrl_z.output.find("\r\nError in file : - (text follows the Ctrl-Z that ends "
                                     "it, and would be lost)\r\n"),
            std::string::npos)
      << after_ctrl_z.output;
  EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"OUT.ASM"});
  EXPECT_EQ(RunProgram(dir.path, {"-", "NEW.ASM"}, InputOf("A:\tNOP\n\x1A\x1A")).exit_code, 0);
  EXPECT_EQ(ReadFileOrDie(dir / "NEW.ASM"), OneFileResult(source));
}

// With standard output closed, a result larger than a buffer must not be
// written into the run's own work file and reported as done.
TEST(ToOutput, ClosedStandardOutputIsAFailure) {
  ScratchDir dir;
  WriteFileOrDie(dir / "big.asm", reference::TaggedSource(2, 2 * kTextBufferSize, "\r\n"));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path.c_str()) != 0) _exit(120);
    int in = open("big.asm", O_RDONLY);
    if (in < 0 || dup2(in, 0) != 0) _exit(121);
    close(in);
    close(1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    close(devnull);
    ExecProgram({"-"});
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0) << "the result went nowhere, yet the run says it is done";
}

// A TMPDIR where no work file can be made is told as --check tells it,
// whichever file needed the room: the cleaned text of a source larger than
// a buffer, or the result of one that only grows past a buffer once laid
// out. Nothing goes to standard output. Needs root, to run as another user.
TEST(ToOutput, UnusableTmpdirIsToldAsTheCheckTellsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "a folder that root may not write needs another user";
  ScratchDir dir, closed;
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  ASSERT_EQ(chmod(closed.path.c_str(), 0555), 0);
  std::string grows;
  while (grows.size() < kTextBufferSize * 3 / 4) grows += "L:NOP\r\n";
  WriteFileOrDie(dir / "big.asm", reference::TaggedSource(14, 2 * kTextBufferSize, "\r\n"));
  WriteFileOrDie(dir / "grows.asm", grows);
  const std::string why = ": no work file can be made in " + closed.path +
                          " (access denied; set TMPDIR to a folder of yours)\n";
  struct Case {
    std::vector<std::string> args;
    const char* input;
    std::string errors;
  } cases[] = {
      {{"-"}, "big.asm", "-" + why},
      {{"-"}, "grows.asm", "-" + why},
      {{"big.asm", "-"}, nullptr, "big.asm" + why},
      {{"grows.asm", "-"}, nullptr, "grows.asm" + why},
      {{"--diff", "grows.asm"}, nullptr, "grows.asm" + why},
      {{"--check", "big.asm"}, nullptr, "big.asm" + why},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "") +
                 (c.input ? std::string(" < ") + c.input : ""));
    RunOptions options;
    options.run_as = 65534;
    options.tmpdir = closed.path;
    if (c.input != nullptr) options.stdin_path = dir / c.input;
    RunResult run = RunProgram(dir.path, c.args, options);
    if (run.exit_code == 123) GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.error_output, c.errors);
  }
  EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{"big.asm", "grows.asm"}));
}

// Standard output that is the source itself, as "1<> y.asm" or ">> y.asm"
// give it, or standard input and output that are one file, is refused as
// cat refuses it: the result would overwrite the text it is read from, or
// follow it. Nothing changes.
TEST(ToOutput, StandardOutputThatIsTheSourceIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool appends;
    bool input;  // standard input is y.asm too
    std::string errors;
  } cases[] = {
      {"y.asm - 1<> y.asm", {"y.asm", "-"}, false, false, "y.asm: input file is output file\n"},
      {"y.asm - >> y.asm", {"y.asm", "-"}, true, false, "y.asm: input file is output file\n"},
      {"- < y.asm 1<> y.asm", {"-"}, false, true, "-: input file is output file\n"},
      {"- < y.asm >> y.asm", {"-"}, true, true, "-: input file is output file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFileOrDie(dir / "y.asm", ShortSource());
    RunOptions options;
    options.stdout_path = dir / "y.asm";
    options.stdout_appends = c.appends;
    if (c.input) options.stdin_path = dir / "y.asm";
    RunResult run = RunProgram(dir.path, c.args, options);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.error_output, c.errors);
    EXPECT_EQ(ReadFileOrDie(dir / "y.asm"), ShortSource());
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"y.asm"});
  }
}

// A reader that has closed its end of the pipe, as "zarozuv - | head -1"
// leaves it, ends the filter quietly, as cat ends under SIGPIPE: nothing
// on standard error, exit code 141 (what a shell gives a program SIGPIPE
// ended), and nothing left anywhere.
TEST(ToOutput, ClosedPipeEndsItQuietly) {
  const std::string big = reference::TaggedSource(15, 2 * kTextBufferSize, "\r\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {"- from a pipe", {"-"}, ShortSource()},
      {"- from a pipe, more than a buffer", {"-"}, big},
      {"a file", {"x.asm", "-"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir, tmpdir;
    WriteFileOrDie(dir / "x.asm", big);
    RunOptions options = InputOf(c.input);
    options.close_stdout_pipe = true;
    options.tmpdir = tmpdir.path;
    RunResult run = RunProgram(dir.path, c.args, options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_code, 141);
    EXPECT_EQ(run.error_output, "");
    EXPECT_EQ(ListDir(dir.path), std::vector<std::string>{"x.asm"});
    EXPECT_EQ(ListDir(tmpdir.path), std::vector<std::string>{});
  }
}
