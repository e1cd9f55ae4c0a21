#pragma once
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>

#include <cstdint>

namespace Vantrel {

/// The arguments of Ftp2::OnDataPort: in active mode, the local port on which the client
/// waits for the server's data connection, raised before the PORT command goes out.
class VANTREL_API DataPortEventArgs : public EventArgs {
public:
    /// Port 0.
    DataPortEventArgs();
    /// Destroys the arguments.
    ~DataPortEventArgs() override;

    /// The listening port.
    /// @{
    int32_t get_Port() const;
    void put_Port(int32_t port);
    /// @}

private:
    int32_t m_port = 0;
};

} // namespace Vantrel
