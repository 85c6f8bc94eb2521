/*
 * Keeps the program-wide hooks through which windows end the program or return to the start
 * window, each replaceable by an installed handler.
 */
#include "ui/program.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

namespace quillory {

bool WizardFinished = false;

namespace {

std::function<void(int)>& EndHandler() {
  // Built on first use, so a handler can be installed even during static initialisation.
  static std::function<void(int)> handler;
  return handler;
}

std::function<bool()>& StartWindowHandler() {
  static std::function<bool()> handler;
  return handler;
}

}  // namespace

void EndProgram(int status) {
  if (EndHandler()) {
    EndHandler()(status);
    return;
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::exit(status);
}

void SetEndProgramHandler(std::function<void(int)> handler) { EndHandler() = std::move(handler); }

bool ShowStartWindow() { return StartWindowHandler() ? StartWindowHandler()() : false; }

void SetStartWindowHandler(std::function<bool()> handler) { StartWindowHandler() = std::move(handler); }

}  // namespace quillory
