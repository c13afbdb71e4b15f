#pragma once
// The service's web pages, derived from the host of its API address (a build setting).
#include <string>

namespace tidvara {

// "https://" and the host, nothing else.
std::string service_home_page();
// The home page followed by "/kontakt".
std::string service_contact_page();

}  // namespace tidvara
