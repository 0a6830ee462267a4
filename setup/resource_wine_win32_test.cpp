// Stripped copies of the test programs must still start and load every
// resource they kept through the system's own resource functions.
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>

#include "tests/support/pe_fixture.h"

namespace {

// Runs a program and returns its standard output; exit code in *code.
std::string RunProgram(const std::string& program, const std::string& outputFile, DWORD* code) {
  // The TRUE makes the file handle inheritable. Together with the inherit flag of CreateProcessA
  // it lets the child write its output straight into the file.
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  // *code stays untouched on this path and when the start fails, so callers have to preset it to a
  // failure value.
  if (out == INVALID_HANDLE_VALUE) return "<cannot create output>";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out;
  si.hStdError = out;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi = {};
  // The quotes keep a path with spaces together as one argument.
  std::string commandLine = "\"" + program + "\"";
  BOOL started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                nullptr, nullptr, &si, &pi);
  // The child holds its own handle by now, so this one is closed whether or not the start
  // succeeded.
  CloseHandle(out);
  if (!started) return "<cannot start>";
  // The result of the wait isn't looked at. After 60 seconds a program still running reports
  // STILL_ACTIVE, 259, which fails the callers' check for 0.
  WaitForSingleObject(pi.hProcess, 60000);
  GetExitCodeProcess(pi.hProcess, code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return mvtest::ReadWholeFile(outputFile);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Text output on Windows ends lines with "\r\n", and getline removes only the "\n".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(ResourceWineTest, StrippedProgramsStartAndLoadWhatTheyKept) {
  struct Case {
    const char* source;
    std::vector<const char*> remove;
    std::vector<std::string> gone;  // label prefixes of the removed resources
  };
  const std::vector<const char*> payload(std::begin(fixture::kPayload),
                                         std::end(fixture::kPayload));
  const Case cases[] = {
      {fixture::Stripped(), payload, {"MORVANE/"}},
      {fixture::Relocs(), payload, {"MORVANE/"}},
      // The first blobs of the section go, everything after them moves down.
      {fixture::Stripped(), {"JPEG", "MVMAIN.DLL"}, {"JPEG/", "MORVANE/MVMAIN.DLL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const char* source = c.source;
    mvtest::TempDir dir;
    std::string copy = dir.file("installed.exe");
    ResourceEditor editor(source);
    ASSERT_EQ(editor.PrepareResourceUpdate(), 1) << editor.errorText();
    for (const char* name : c.remove) ASSERT_EQ(editor.RemoveResource(name), 1);
    ASSERT_EQ(editor.EndResourceUpdate(copy.c_str()), 1) << editor.errorText();

    // Preset to 1 so that a program that never started can't pass as a success.
    DWORD sourceCode = 1, copyCode = 1;
    std::vector<std::string> before =
        Lines(RunProgram(source, dir.file("before.txt"), &sourceCode));
    std::vector<std::string> after = Lines(RunProgram(copy, dir.file("after.txt"), &copyCode));
    EXPECT_EQ(sourceCode, 0u);
    EXPECT_EQ(copyCode, 0u);
    // The fixture prints 14 resource lines and 3 lines from the string, bitmap and icon loaders.
    ASSERT_EQ(before.size(), 17u);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      SCOPED_TRACE(before[i]);
      // Without this, a resource missing from both programs would compare as equal.
      EXPECT_EQ(before[i].find("missing"), std::string::npos);
      bool gone = false;
      // For a removed resource the size and hash give way to "missing", the label stays. The three
      // loader lines match no prefix and must be identical in both runs.
      for (const std::string& prefix : c.gone) gone |= before[i].rfind(prefix, 0) == 0;
      if (gone)
        EXPECT_EQ(after[i], before[i].substr(0, before[i].find('\t')) + "\tmissing");
      else
        EXPECT_EQ(after[i], before[i]);
    }
  }
}

}  // namespace
