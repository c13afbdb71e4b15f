#include "tidvara/service_address.hpp"

#include "shell/url.hpp"

#ifndef TIDVARA_API_URL
#error "TIDVARA_API_URL names the service's API address"
#endif

namespace tidvara {

std::string host_of(std::string_view address) {
  auto url = shell::parse_url(address);
  return url ? url->host : std::string();
}

std::string service_host() { return host_of(TIDVARA_API_URL); }

std::string service_home_page() { return "https://" + service_host(); }

std::string service_contact_page() { return service_home_page() + "/kontakt"; }

}  // namespace tidvara
