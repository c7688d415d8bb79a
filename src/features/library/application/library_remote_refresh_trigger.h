#pragma once

#include "core/utils/observable.h"

namespace parlowen {

// A counter, 0 at start. The account page raises it after uploading the
// signed-out videos to a profile; the library screen listens and, when the
// value rises while it is shown, fetches the current profile's cloud list
// (reloading the profile's space from the database when no list came).
// The providers expose one instance as libraryRemoteRefreshTriggerProvider.
class LibraryRemoteRefreshTrigger {
public:
    int value() const { return m_counter.value(); }
    void increment() { m_counter.set(m_counter.value() + 1); }

    Subscription listen(Observable<int>::Callback callback, bool fireImmediately = false)
    {
        return m_counter.listen(std::move(callback), fireImmediately);
    }
    void listen(QObject* context, Observable<int>::Callback callback, bool fireImmediately = false)
    {
        m_counter.listen(context, std::move(callback), fireImmediately);
    }

private:
    Observable<int> m_counter{0};
};

} // namespace parlowen
