// A program run as a shell runs it, its streams caught in files of the test's own directory,
// and what the suites read back from such runs.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "scratch_dir.h"

namespace testsupport {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct CommandResult {
  int status = -1;  // -1: killed by a signal
  std::string out;
  std::string err;
};

// `program` (quoted here) with `arguments` (quoted by the caller), through the shell.
inline CommandResult runCommand(const ScratchDir& dir, const std::string& program, const std::string& arguments) {
  const std::filesystem::path out = dir / "stdout.bin";
  const std::filesystem::path err = dir / "stderr.txt";
  const std::string command = "'" + program + "' " + arguments + " >'" + out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  CommandResult result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readFile(out);
  result.err = readFile(err);
  return result;
}

// The line of the simulator's --stats that starts with `name`; empty when there is none.
inline std::string statsLine(const std::string& err, const std::string& name) {
  const std::string text = "\n" + err;
  const std::size_t at = text.find("\n" + name + " ");
  return at == std::string::npos ? std::string{} : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// The line that names the board's final state.
inline std::string stateHashLine(const std::string& err) { return statsLine(err, "state hash"); }

}  // namespace testsupport
