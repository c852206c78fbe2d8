// Service base and control dispatch.
#include "ServiceBase.h"
