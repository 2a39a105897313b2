// The helper layer of the experimental Astro-Physics mount class: park and unpark, the centring
// rate and the status string. Exported under their plain names; no exchange lock.
#pragma once

extern "C" {

// Device name and level of the helpers' "CMD" lines (set by set_lx200ap_exp_name).
extern char lx200ap_exp_name[64];
extern unsigned int AP_EXP_DBG_SCOPE;

void set_lx200ap_exp_name(const char* deviceName, unsigned int debugLevel);

// "#:KA" / "#:PO" (no closing '#'), nothing read.
int APParkMount(int fd);
int APUnParkMount(int fd);

// 0 "#:RG#" (guide), 1..4 "#:RC0#".."#:RC3#"; -1 for another index, nothing written.
int selectAPCenterRate(int fd, int index);

// Reads the status string with "#:GOS#": character 0 into `park` ('P' parked), character 3 into
// `slew` ('0' stopped).
int check_lx200ap_status(int fd, char* park, char* slew);
}
