Velloplex program file VX.BAT
