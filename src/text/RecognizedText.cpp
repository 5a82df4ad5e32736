/*
 * Gathers the line texts first, so separators fall only between them.
 */
#include "text/RecognizedText.h"

#include <QStringList>

QString RecognizedText::plainText() const
{
    QStringList texts;
    for (const RecognizedLine &line : lines)
        texts.append(line.text);
    return texts.join(QLatin1Char('\n'));
}
