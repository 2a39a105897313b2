/* A C program using the C libraries as an imaging program would: through pkg-config only. */
#include <libdwl.h>
#include <morvudrv.h>
#include <narvo.h>
#include <KFSFocuser.h>
#include <TRELKOConv.h>
#include <WQXFilter.h>

#include <stdio.h>
#include <string.h>

/* Counts failed checks; main exits 0 only when there are none. */
static int failures = 0;

/* Names the failing call on standard error and keeps going, so one run lists every failure. */
static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "consumer.c: %s\n", what);
        ++failures;
    }
}

int main(void) {
    char text[128];
    GetDriverInfoParams params;
    GetDriverInfoResults0 results;
    int pid = 0;

    check(DWLGetLibVersion(text, sizeof text) == 0 && strstr(text, "1.999") != NULL, "DWLGetLibVersion");
    check(qzUsb_GetNumCameras() == 0, "qzUsb_GetNumCameras");
    params.request = 0;
    /* Zeroed so the version compared afterwards can only be what the call wrote. */
    memset(&results, 0, sizeof results);
    check(MORVUnivDrvCommand(CC_OPEN_DRIVER, NULL, NULL) == MORV_ERR_NO_ERROR, "MORVUnivDrvCommand(CC_OPEN_DRIVER)");
    check(MORVUnivDrvCommand(CC_GET_DRIVER_INFO, &params, &results) == MORV_ERR_NO_ERROR && results.version == 0x0484,
          "MORVUnivDrvCommand(CC_GET_DRIVER_INFO)");
    (void)MORVUnivDrvCommand(CC_CLOSE_DRIVER, NULL, NULL);
    check(KFSGetProductIDs(&pid) == 1 && pid != 0, "KFSGetProductIDs");
    check(strcmp(WQXGetSDKVersion(), "1, 5, 0615") == 0, "WQXGetSDKVersion");
    /* Reset so the next check passes only if TRELKOGetProductIDs itself writes a nonzero ID, not
       from the KFS value left here. */
    pid = 0;
    check(TRELKOGetProductIDs(&pid) == 1 && pid != 0, "TRELKOGetProductIDs");
    if (failures == 0) printf("C consumer: ok\n");
    return failures == 0 ? 0 : 1;
}
