#pragma once

// filterhost worker MODULE CANCEL-TOKEN [frame flags]: not for users. Converts
// the frames and bands the program that started it sends over its standard
// input, one at a time, each a fresh filter run, and answers each on its
// standard output, until that input ends.
int WorkerCommand(int argc, char** argv);
