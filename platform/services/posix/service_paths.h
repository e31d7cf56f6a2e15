#pragma once

#include <string>

namespace zeltrano {

// Where the manager keeps a service's files (paths.h for the folders).

// <runtime>/services: the control endpoints; every user may query through
// them, only administrators may control.
std::string ServiceEndpointFolder();

// <runtime>/services/<name>: the service's control endpoint.
std::string ServiceEndpointPath(const std::string& name);

// <runtime>/services/<name>.lock: serialises the claims on the endpoint.
std::string ServiceLockPath(const std::string& name);

// <runtime>/services/<name>.process: locked by the service's process for
// its whole life (ServiceProcessLock, control_endpoint.h).
std::string ServiceProcessLockPath(const std::string& name);

// <state>/services/<name>.out: the service's standard output and error.
std::string ServiceOutputPath(const std::string& name);

// Creates the runtime folder (0755, as other folders inside it must stay
// reachable) and the endpoint folder (0711: every user may reach an
// endpoint to query its service, nobody else may list them); true when both
// exist.
bool MakeServiceEndpointFolder();

// Administrative rights: the right to write the state folder (or, while it
// does not exist yet, the nearest folder above it that does), checked for
// the process's effective user; and the service account's
// (service_account.h), which starts and controls the services it runs.
bool HasAdministrativeRights();

}  // namespace zeltrano
