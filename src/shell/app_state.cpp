/*
 * Holds the shell's process-wide state and its way out. The command line, entry points and end
 * handler are function-local statics, built on first use, so the start-up order of other files
 * does not matter. Entry points report a missing part until others are assigned.
 */
#include "shell/app_state.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "shell/message.h"

namespace quillory {

bool WizardFinished = false;

namespace {

std::string& CommandLineText() {
  static std::string text;
  return text;
}

std::function<void(int)>& EndHandler() {
  static std::function<void(int)> handler;
  return handler;
}

int RunnerNotBuilt() {
  std::cerr << kNotBuiltText << '\n' << std::flush;
  return kExitNotBuilt;
}

bool WindowNotBuilt() {
  MyMessage::ShowMessage(kNotBuiltText, MyMessage::MsgButtonsOk, MyMessage::MsgIconInformation);
  return false;
}

}  // namespace

const std::string& CommandLine() { return CommandLineText(); }

void SetCommandLine(std::string text) { CommandLineText() = std::move(text); }

ShellEntryPoints NotBuiltEntryPoints() {
  return ShellEntryPoints{RunnerNotBuilt, RunnerNotBuilt, WindowNotBuilt, WindowNotBuilt};
}

ShellEntryPoints& EntryPoints() {
  static ShellEntryPoints points = NotBuiltEntryPoints();
  return points;
}

void EndProgram(int status) {
  if (EndHandler()) {
    EndHandler()(status);
    return;
  }
  // std::exit destroys static objects but not the locals of the callers, so anything they hold
  // open is not closed here.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::exit(status);
}

void SetEndProgramHandler(std::function<void(int)> handler) { EndHandler() = std::move(handler); }

}  // namespace quillory
