Velloplex program file RUN.COM
