/*
 * Counts looks, so after two DontMove calls a single Move still leaves canMove false.
 */
#include "monsters/scarecrow.h"

namespace sb {

void Scarecrow::DontMove() {
  canMove = false;
  ++howManyAreLookingAtMe;
}

void Scarecrow::Move() {
  if (howManyAreLookingAtMe > 0) --howManyAreLookingAtMe;
  if (howManyAreLookingAtMe == 0) canMove = true;
}

}  // namespace sb
