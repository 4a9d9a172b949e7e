// Writes a LevelDB folder as a browser keeps an extension's storage:
//   leveldb_put <folder> <json file of {"key": "value text", ...}>
#include <fstream>
#include <iostream>
#include <iterator>

#include <leveldb/db.h>
#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: leveldb_put <folder> <json file>\n";
        return 2;
    }
    std::ifstream in(argv[2]);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that can't be read gives empty text, on which parse throws, so the program ends
    // before it touches the database.
    auto entries = nlohmann::ordered_json::parse(text);
    leveldb::Options options;
    // An existing folder is opened and added to; only keys named in the JSON are overwritten.
    options.create_if_missing = true;
    leveldb::DB* db = nullptr;
    leveldb::Status s = leveldb::DB::Open(options, argv[1], &db);
    if (!s.ok()) {
        std::cerr << s.ToString() << "\n";
        return 1;
    }
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // Values must be JSON strings, since get throws on any other type.
        s = db->Put(leveldb::WriteOptions(), it.key(), it.value().get<std::string>());
        if (!s.ok()) {
            std::cerr << s.ToString() << "\n";
            return 1;
        }
    }
    // Closes the database and releases its lock, so another process can open the folder.
    delete db;
    return 0;
}
