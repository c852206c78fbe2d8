// Configuration of the wrapper's one service object.
#include "VelmoraService.h"
