/*
 * Hands control to velotide::run(), whose result becomes the exit status.
 */
#include "start/run.h"

int main() { return velotide::run(); }
