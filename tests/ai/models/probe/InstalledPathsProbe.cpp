// Prints where the program looks for its installed model files: the subject
// detector, then the folder of shipped model archives.

#include "ai/models/AIModelDownload.h"
#include "ai/models/ForegroundMaskService.h"

#include <cstdio>

int main()
{
    std::printf("%s\n%s\n", qPrintable(ForegroundMaskService::installedModelPath()),
                qPrintable(AIModelSources::standard().shippedFolder));
}
