/*
 * Fixture for tests that need just one open image: it writes the file, scripts its image and opens
 * it in a new store.
 */
#pragma once

#include "WorkspaceStoreFixture.h"

#include "model/edit/ImageEditSession.h"

// A store showing one scripted image (3000 x 2000 JPEG unless told).
class OneImageTest : public WorkspaceStoreTest
{
protected:
    void openOne(const QString &name = QStringLiteral("a.jpg"), const ScriptedImage &image = {})
    {
        writeFile(name);
        m_scripted.add(name, image);
        makeStore(&m_scripted);
        ASSERT_TRUE(openAndShow({url(name)}));
    }
    // Call openOne first.
    ImageEditSession &edit() { return *store().currentEditSession(); }

    ScriptedImages m_scripted;
};
