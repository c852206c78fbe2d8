// The process's one service object; the program's entry reads its configuration.
#include "VelmoraService.h"

VelmoraService TheVelmoraService{VelmoraService::Unread{}};
