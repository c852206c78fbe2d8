// The validate command: the settings a configuration gives, as the service will use them.
#pragma once

class VelmoraService;

// Prints the settings the configuration gives, one per line; environment values and the
// password are never printed.
int ShowSettings(const VelmoraService& service);
