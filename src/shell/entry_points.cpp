/*
 * Holds the command-line text and the table of entry points, both in function-local statics that
 * are built on first use, so the setter and the readers share one copy each and may be called in
 * any order.
 */
#include "shell/entry_points.h"

#include <cstdio>
#include <iostream>
#include <utility>

#include "ui/message.h"

namespace quillory {

namespace {

std::string& CommandLineText() {
  static std::string text;
  return text;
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
  // The table starts filled, so an entry that was not replaced still answers and reports that its
  // part is not built.
  static ShellEntryPoints points = NotBuiltEntryPoints();
  return points;
}


}  // namespace quillory
