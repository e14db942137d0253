// The committed keystream vectors (vectors.txt), read for every test that checks them.
// The file is strict: a line that is neither a comment nor a well-formed vector is an error
// naming the line, never skipped, so a damaged file cannot pass as fewer vectors.
#pragma once

#include <istream>
#include <string>
#include <vector>

struct KeystreamVector {
    int line;  // in the file
    std::string name;
    char function;    // 'C' CryptBuffer (and ENCRYPT), 'A' ApplyKeystream
    std::string key;  // the bytes as stored: a zero byte among them ends the key
    std::vector<unsigned char> data;
    std::vector<unsigned char> expected;
};

struct KeystreamVectorFile {
    std::vector<KeystreamVector> vectors;
    std::string error;  // empty, or what is wrong and on which line
};

// Lines "name|function|key|data|expected", the last three in hex or "-" for none; blank lines
// and lines that start with '#' are comments. Reading stops at the first bad line.
KeystreamVectorFile ParseKeystreamVectors(std::istream& in);

// The committed file itself.
KeystreamVectorFile ReadCommittedKeystreamVectors();
std::string CommittedKeystreamVectorsPath();
