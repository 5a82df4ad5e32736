// Reads an image file ROUNDS times the way the program does (its header, a
// preview, or its metadata) and prints "ready" after the first round. A read
// that fails is fine: only the way the process ends matters to the test.
#include "platform/ImageSource.h"
#include "platform/MetadataTree.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: ostrani_image_reader open|preview|metadata FILE ROUNDS\n");
        return 2;
    }
    const char *mode = argv[1];
    const QString path = QString::fromLocal8Bit(argv[2]);
    const int rounds = std::atoi(argv[3]);
    for (int round = 0; round < rounds; ++round) {
        if (std::strcmp(mode, "metadata") == 0) {
            MetadataTree::fromFile(path);
        } else if (const auto source = ImageSource::open(path); source && std::strcmp(mode, "preview") == 0) {
            source->thumbnail(0, 256);
        }
        if (round == 0) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
