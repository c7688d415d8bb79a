#pragma once

#include <QHostAddress>
#include <QTcpServer>

namespace parlowen::test {

// A loopback port on which nothing listens (0 if none could be found), for
// "connection refused" cases.
inline quint16 closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace parlowen::test
