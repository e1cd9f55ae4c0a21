#pragma once
#include <Vantrel/Export.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Vantrel {

/// An event of a public object, such as Zip::OnFileZipped.
///
/// Handlers are called in the order they were added, with the object that raises the event and
/// the event's arguments, on the thread of the operation that raises it; a handler answers
/// through the arguments' settable properties. The event keeps a copy of each handler until it
/// is removed or the object goes. Adding and removing are safe from any thread, also from a
/// handler.
template <class Args, class Sender> class Event {
public:
    /// A handler: called with the sender and the arguments, which live for the call only.
    using Handler = std::function<void(Sender &sender, Args &args)>;
    /// Names one added handler; 0 is never a token.
    using Token = uint64_t;

    /// No handlers.
    Event() = default;
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    /// Adds the handler at the end and returns its token; an empty handler is not added and
    /// gives 0.
    Token add(Handler handler) {
        if (!handler)
            return 0;
        std::lock_guard<std::mutex> hold(m_lock);
        const Token token = ++m_lastToken;
        auto next = m_handlers ? std::make_shared<List>(*m_handlers) : std::make_shared<List>();
        next->emplace_back(token, std::move(handler));
        m_handlers = std::move(next);
        return token;
    }

    /// Removes the handler of the token; false when no handler has it.
    bool remove(Token token) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_handlers)
            return false;
        for (auto it = m_handlers->begin(); it != m_handlers->end(); ++it) {
            if (it->first == token) {
                auto next = std::make_shared<List>(*m_handlers);
                next->erase(next->begin() + (it - m_handlers->begin()));
                m_handlers = std::move(next);
                return true;
            }
        }
        return false;
    }

    /// Whether no handler is attached.
    bool empty() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return !m_handlers || m_handlers->empty();
    }

    /// Calls the handlers attached when the call starts, so a handler may add or remove
    /// handlers. A handler's exception passes to the caller and the later handlers are skipped.
    /// The library raises its objects' events itself.
    void raise(Sender &sender, Args &args) const {
        std::shared_ptr<const List> handlers;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            handlers = m_handlers;
        }
        if (!handlers)
            return;
        for (const auto &entry : *handlers)
            entry.second(sender, args);
    }

private:
    using List = std::vector<std::pair<Token, Handler>>;

    mutable std::mutex m_lock;
    Token m_lastToken = 0;
    // Replaced whole by add and remove, never changed in place, so a raise holds the list it
    // started with by reference instead of copying every handler.
    std::shared_ptr<const List> m_handlers;
};

} // namespace Vantrel
