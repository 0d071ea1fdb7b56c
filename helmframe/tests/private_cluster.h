#pragma once

#include "connection_params.h"

#include <QTemporaryDir>

#include <string>

// A PostgreSQL cluster of one test's own (scripts/devserver in a temporary folder on a free
// port), so that the test can stop and start the server without touching the shared one.
namespace zelq::helmframe::tests {

class PrivateCluster {
public:
    PrivateCluster();   // creates and starts it; throws when that fails
    ~PrivateCluster();  // stops it and removes the folder
    PrivateCluster(const PrivateCluster&) = delete;
    PrivateCluster& operator=(const PrivateCluster&) = delete;

    void stop();
    void start();
    // The login record of the cluster (database "postgres", TCP on 127.0.0.1).
    zelq::connection_params login() const;

private:
    void devserver(const std::string& command) const;

    QTemporaryDir folder_;
    int port_ = 0;
};

}  // namespace zelq::helmframe::tests
