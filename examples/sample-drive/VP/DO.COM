Velloplex program file DO.COM
