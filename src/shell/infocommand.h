#pragma once

// `halvora --help` and `halvora --version`: print and exit 0 before anything opens a display, so
// both work over ssh and in scripts. Every other argument goes to Qt as before.
class InfoCommand
{
public:
    enum Kind { None, Help, Version };

    static Kind requested(int argc, char **argv);
    // Prints the text of the kind to standard output; returns the exit code, 0.
    static int run(Kind kind);
};
