/* The public header must stand on its own in a C program: this unit only has to compile. */
#include "morvudrv.h"

int morvPublicHeaderCompilesAsC(void);

int morvPublicHeaderCompilesAsC(void) {
    GetDriverInfoParams params = {0};
    GetDriverInfoResults0 info;
    return MORVUnivDrvCommand(CC_GET_DRIVER_INFO, &params, &info) == MORV_ERR_NO_ERROR;
}
