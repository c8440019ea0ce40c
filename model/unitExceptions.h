// SPDX-License-Identifier: GPL-3.0-or-later
// The program's exception classes. Every failure the model, engine and
// platform layers report is one of these, carrying a fixed English message
// that the windows show as it stands.
#pragma once

#include <exception>
#include <string>
#include <system_error>

// Base of every exception of the program.
class EQuarvel : public std::exception
{
public:
    explicit EQuarvel(std::string message) : FMessage(std::move(message)) {}
    const char *what() const noexcept override { return FMessage.c_str(); }
    const std::string &Message() const noexcept { return FMessage; }

private:
    std::string FMessage;
};

// A file could not be opened for reading ("Unable to open <name>").
class EFOpenError : public EQuarvel
{
public:
    using EQuarvel::EQuarvel;
};

// A file could not be created ("Unable to create <name>").
class EFCreateError : public EQuarvel
{
public:
    using EQuarvel::EQuarvel;
};

// A stream ended before the bytes a reader asked for ("Stream read error").
class EReadError : public EQuarvel
{
public:
    EReadError() : EQuarvel("Stream read error") {}
};

// A stream could not write all the bytes asked for ("Stream write error");
// a file's stream names the file and the reason ("Stream write error on
// <name>: <reason>").
class EWriteError : public EQuarvel
{
public:
    EWriteError() : EQuarvel("Stream write error") {}
    EWriteError(const std::string &fileName, const std::string &reason)
        : EQuarvel("Stream write error on " + fileName + ": " + reason)
    {
    }
};

// The system's words for an error number (as strerror gives them, but safe
// on any thread), for the reason a message gives after the file's name.
inline std::string SystemReason(int error)
{
    return std::generic_category().message(error);
}

// Text that should have been a number and is not ("'%s' is not a valid
// integer value").
class EConvertError : public EQuarvel
{
public:
    using EQuarvel::EQuarvel;
};
