#pragma once

#include <exception>
#include <string>

namespace quorvel {

// The text a failure shows the user: the error's own Korean description where
// it has one (control connection, protocol validation), otherwise the generic
// failure text naming the error type and case number (pairing, channel
// cipher, motion packet errors carry no text of their own). Never holds a
// secret: the errors carry only their case.
std::string failureDescription(const std::exception_ptr& error);

// The generic text for an error without a description of its own.
std::string genericFailureText(const char* typeName, int caseNumber);

}  // namespace quorvel
