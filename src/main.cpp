#include "run.h"

int main() { return velotide::run(); }
