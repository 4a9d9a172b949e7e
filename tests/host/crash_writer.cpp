// Writes the local area in a loop and reports each acknowledged write on
// standard output, until it is killed.
#include <string>

#include <unistd.h>

#include "storage/store.h"

using namespace velotide;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto st = store::Store::open(argv[1]);
    json current = st->get(store::Area::Local, std::vector<std::string>{"counter"});
    uint64_t i = current.value("counter", uint64_t{0});
    const std::string pad(4000, 'p');
    for (;;) {
        ++i;
        st->set(store::Area::Local, {{"counter", i}, {"pad", pad + std::to_string(i)}});
        std::string line = std::to_string(i) + "\n";
        if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 3;
    }
}
