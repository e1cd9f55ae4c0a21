#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace Vantrel {

// An event of a public object. Handlers are called in the order they were added, with the
// object that raises the event and the event's arguments, on the thread of the operation that
// raises it; a handler answers through the arguments' settable properties.
template <class Args, class Sender> class Event {
public:
    using Handler = std::function<void(Sender &sender, Args &args)>;
    // Names one added handler; 0 is never a token.
    using Token = uint64_t;

    Event() = default;
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    // An empty handler is not added and gives 0.
    Token add(Handler handler) {
        if (!handler)
            return 0;
        std::lock_guard<std::mutex> hold(m_lock);
        const Token token = ++m_lastToken;
        m_handlers.emplace_back(token, std::move(handler));
        return token;
    }

    // False when no handler has the token.
    bool remove(Token token) {
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
            if (it->first == token) {
                m_handlers.erase(it);
                return true;
            }
        }
        return false;
    }

    bool empty() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_handlers.empty();
    }

    // Calls the handlers attached when the call starts, so a handler may add or remove
    // handlers. A handler's exception passes to the caller and the later handlers are skipped.
    void raise(Sender &sender, Args &args) const {
        std::vector<std::pair<Token, Handler>> handlers;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            handlers = m_handlers;
        }
        for (const auto &entry : handlers)
            entry.second(sender, args);
    }

private:
    mutable std::mutex m_lock;
    Token m_lastToken = 0;
    std::vector<std::pair<Token, Handler>> m_handlers;
};

} // namespace Vantrel
