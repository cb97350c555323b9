#include "trace.hpp"
