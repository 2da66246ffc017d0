// Placeholder until the cable primitives land.
#include "cable/cable.h"

uint8_t PortShadow = 0;
uint8_t CableMode = 0;
