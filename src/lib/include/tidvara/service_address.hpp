#pragma once
// Addresses derived from the service's API address, a build setting.
#include <string>
#include <string_view>

namespace tidvara {

// The bare host of an absolute address (no scheme, port or path); empty when it is not one.
std::string host_of(std::string_view address);

// The bare host of the API address ("https://tidvara.se/api" -> "tidvara.se").
std::string service_host();
// "https://" and the host, nothing else.
std::string service_home_page();
// The home page followed by "/kontakt".
std::string service_contact_page();

}  // namespace tidvara
