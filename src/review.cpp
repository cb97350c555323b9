#include "review.hpp"
