// Image files in and out of the host's document record: binary PPM/PGM, PAM
// and PFM read and written here, every other format through OpenImageIO.
// The file's own samples are kept beside the document, so that what the
// filter did not change goes back bit for bit. Every operation answers true,
// or false with a one-line message that names the file.
//   image_reader.h   a file read into a document, whole or a band at a time
//   image_writer.h   a document written into a file, whole or as its rows are ready
//   cineon_sample.h  the Cineon log test image
#pragma once

#include "cineon_sample.h"
#include "image_reader.h"
#include "image_writer.h"

// Threads mapping one file's samples may use, and OpenImageIO's reading and
// writing; 0, the default, is every core. For processes that share them.
void LimitImageFileThreads(int threads);

// Loads OpenImageIO now, ahead of the first file that needs it.
bool LoadImageLibraries(std::string* message);
// Maps OpenImageIO's libraries now, starting none of its threads: for a
// process to fork the ones that use it.
bool MapImageLibraries(std::string* message);
