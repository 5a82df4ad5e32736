#pragma once

#include <QElapsedTimer>

#include <glib.h>

#include <algorithm>

// The longest the main thread worked between two waits of its event loop,
// read from the loop itself: a source in its main context hears when each
// wait ends and when the next begins, and adds no wake-ups of its own (a
// ticking timer would add its own CPU time to what is measured).
class StallWatch
{
public:
    StallWatch()
    {
        static GSourceFuncs functions = {&StallWatch::prepare, &StallWatch::check, &StallWatch::dispatch,
                                         nullptr, nullptr, nullptr};
        m_source = reinterpret_cast<Source *>(g_source_new(&functions, sizeof(Source)));
        m_source->watch = this;
        g_source_attach(&m_source->base, g_main_context_default());
    }
    ~StallWatch()
    {
        g_source_destroy(&m_source->base);
        g_source_unref(&m_source->base);
    }
    void restart()
    {
        m_longest = 0;
        m_busy.start();
    }
    double longest() const { return m_longest; }

private:
    struct Source
    {
        GSource base;
        StallWatch *watch;
    };
    // Before each wait: the work since the last one ends.
    static gboolean prepare(GSource *source, gint *timeout)
    {
        StallWatch *watch = reinterpret_cast<Source *>(source)->watch;
        if (watch->m_busy.isValid())
            watch->m_longest = std::max(watch->m_longest, watch->m_busy.nsecsElapsed() / 1e6);
        watch->m_busy.invalidate();
        *timeout = -1;
        return FALSE;
    }
    // After each wait: work begins.
    static gboolean check(GSource *source)
    {
        reinterpret_cast<Source *>(source)->watch->m_busy.start();
        return FALSE;
    }
    static gboolean dispatch(GSource *, GSourceFunc, gpointer) { return G_SOURCE_CONTINUE; }

    Source *m_source = nullptr;
    QElapsedTimer m_busy;
    double m_longest = 0;
};
