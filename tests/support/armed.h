#pragma once
// What a test arms to happen later (an action once a condition holds, or
// after a delay), owned by the rig or row that armed it and ending with it:
// a row that stops early leaves no timer behind to run its lambdas on the
// objects of a row that is gone. Whatever is still armed when its owner ends
// is cancelled and fails the test, named by where it was armed.
//
//     Armed armed;   // declared after everything the actions touch
//     armed.whenReady([&] { return dialog.isVisible(); }, [&] { dialog.accept(); });
//     armed.after(50, [&] { ... });
//     // a row ending with the dialog never shown fails:
//     // "left armed when its test ended: whenReady at tst_x.cpp:120"

#include <QObject>
#include <QStringList>
#include <functional>
#include <source_location>

namespace holvar::test {

class Armed {
public:
    Armed() = default;
    ~Armed();
    Armed(const Armed &) = delete;
    Armed &operator=(const Armed &) = delete;

    // Runs `action` once `condition` holds, checking from the event loop; for
    // acting in a window while the command under test waits for the user.
    void whenReady(std::function<bool()> condition, std::function<void()> action,
                   std::source_location where = std::source_location::current());
    // Runs `action` once, `ms` from now.
    void after(int ms, std::function<void()> action, std::source_location where = std::source_location::current());

    // Where each action still waiting was armed ("whenReady at tst_x.cpp:120").
    QStringList pending() const;
    // Cancels everything still waiting; returns pending() as it was.
    QStringList cancelAll();

private:
    QObject m_timers;   // parent of every timer armed here
};

} // namespace holvar::test
