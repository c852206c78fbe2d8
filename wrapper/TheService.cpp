// The process's one service object; its constructor reads the configuration file.
#include "VelmoraService.h"

VelmoraService TheVelmoraService;
