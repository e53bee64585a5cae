// Runs the script driver (tests/driver/tarnex_script.cpp) as another
// process against a folder: the multi-process side of the locking and
// transaction tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarnex::testing {

class ScriptProcess {
 public:
  // Writes the script next to the folder's files and starts the driver on it.
  ScriptProcess(const std::string& folder, const std::string& name, const std::string& script)
      : FScriptPath(folder + "/" + name + ".script"), FOutputPath(folder + "/" + name + ".out") {
    std::ofstream(FScriptPath) << script;
    FPid = ::fork();
    if (FPid == 0) {
      int out = ::open(FOutputPath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
      if (out < 0) ::_exit(3);
      ::dup2(out, 1);
      ::execl(TARNEX_SCRIPT_DRIVER, TARNEX_SCRIPT_DRIVER, folder.c_str(), FScriptPath.c_str(), nullptr);
      ::_exit(4);
    }
  }
  ~ScriptProcess() {
    if (FPid > 0 && !FDone) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  ScriptProcess(const ScriptProcess&) = delete;
  ScriptProcess& operator=(const ScriptProcess&) = delete;

  pid_t Pid() const { return FPid; }

  // Waits for the end; the exit code (128 + signal when killed).
  int Wait() {
    if (!FDone) {
      int status = 0;
      ::waitpid(FPid, &status, 0);
      FExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      FDone = true;
    }
    return FExit;
  }
  void Kill() {
    ::kill(FPid, SIGKILL);
    Wait();
  }
  std::string Output() const {
    std::ifstream in(FOutputPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Lines of the output that start with prefix.
  std::vector<std::string> Lines(const std::string& prefix) const {
    std::vector<std::string> lines;
    std::istringstream in(Output());
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
  }

 private:
  std::string FScriptPath;
  std::string FOutputPath;
  pid_t FPid = -1;
  bool FDone = false;
  int FExit = -1;
};

// Runs a script to its end; the output, which ends with "done" on success.
inline std::string RunScript(const std::string& folder, const std::string& name, const std::string& script) {
  ScriptProcess p(folder, name, script);
  p.Wait();
  return p.Output();
}

inline void Touch(const std::string& path) { std::ofstream(path) << ""; }

// Waits until a file exists (a driver's "signal"); false after timeoutMs.
inline bool WaitForFile(const std::string& path, int timeoutMs = 30000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (::access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tarnex::testing
