// The words of the messages that tell why a file was not formatted, shared
// by every form.
#pragma once

#include <string>

#include "driver/status.h"
#include "format/refusal.h"
#include "runtime/failure.h"

// Why a refused line cannot be kept: "longer than 255 characters", ...
const char* LossText(Loss loss);
// The one-file form's words: "Error in line N : longer than 255 characters ..."
std::string RefusalLine(const Refusal& refusal);
// A text read from name, whose Ctrl-Z more than padding follows, where the
// result would keep nothing of that: "Error in file : - (text follows ...)"
std::string TextAfterCtrlZLine(const std::string& name);
// An error number in words: "file not found", "disk full", ...
const char* ErrorName(int error);
// "access denied (Runtime error 005 at 0004:3104)"
std::string FailureText(const Failure& failure);
// What went wrong with the file name, in the words of the forms beyond the
// one-file form, as compilers and GNU's tools say it: "NAME:LINE: why" where
// a line is at fault, else "NAME: why".
std::string ProblemText(const std::string& name, const Status& status);
