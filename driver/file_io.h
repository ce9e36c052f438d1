// Audio files as the hardware's input and output (libsndfile, with libsoxr
// where a rate differs).  The factories are built where both libraries are
// found; the options and the row always are.
#ifndef HDSP_FILE_IO_H
#define HDSP_FILE_IO_H

#include <memory>
#include <string>

#include "io.h"

namespace hdsp {

// HDSP_INPUT_LOOP, HDSP_OUTPUT_FORMAT and HDSP_OUTPUT_CHANNELS, the file
// row's options (file_backend.cpp).
struct FileOptions {
    bool loop = false;
    enum Format { pcm16, pcm24, float32 } format = pcm16;
    int channels = 2;
};

// Reads the file options from the environment; on a bad one, names it and
// its value and returns the reason.
const char *read_file_options(FileOptions *out, const char **name, const char **value);

// A source reading the file at path, first made for frames at rate.
std::unique_ptr<Source> make_file_source(const std::string &path, const FileOptions &options,
                                         int rate, std::string *reason);
// A sink writing the file at path, first for frames at rate.  The file is
// made when a program first writes a frame, not now; what can be known
// without touching it is checked now (the type holds the samples, the file
// or its folder can be written, no other program holds it), so that a path
// that cannot be written is a bad setting.
std::unique_ptr<Sink> make_file_sink(const std::string &path, const FileOptions &options,
                                     int rate, std::string *reason);

} // namespace hdsp

#endif
