/*
 * Builds the service's web addresses: the HTTPS home page on the configured host, and its contact
 * page beneath it.
 */
#include "tidvara/service_address.hpp"

#include "config/permissions.hpp"

namespace tidvara {

std::string service_home_page() { return "https://" + config::service_host(); }

std::string service_contact_page() { return service_home_page() + "/kontakt"; }

}  // namespace tidvara
