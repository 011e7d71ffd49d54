/* SPDX-License-Identifier: GPL-2.0 */
/*
 * What passes between the parallel_cable module and the card writer at the
 * guest's end of the cable, one fixed record at a time, through
 * /dev/parallel_cable. Time is counted in the port's status reads: a
 * record's step is how many there had been when it was made.
 */
#ifndef PARALLEL_CABLE_RECORDS_H
#define PARALLEL_CABLE_RECORDS_H

#include <linux/types.h>

/* From the port, read: the PC wrote the data lines (value). */
#define CABLE_DATA 'D'
/*
 * ... the PC changed the control register: value holds its four control
 * lines (bits 0-3) and bit 5 set while the data lines are released.
 */
#define CABLE_CONTROL 'C'
/* ... the status reads reached the step the card writer asked to be woken at. */
#define CABLE_TICK 'T'

/*
 * To the port, written: drive the status lines in mask (value) high or
 * low, at once (step 0) or once the status reads reach step.
 */
#define CABLE_STATUS 'S'
/*
 * ... every record up to seq has been answered; wake the card writer at
 * step (CABLE_NEVER: nothing is due).
 */
#define CABLE_DONE 'K'

#define CABLE_NEVER (~(__u64)0)

struct cable_record {
	__u64 step;
	__u32 seq; /* 1, 2, ... for each record from the port */
	__u8 kind;
	__u8 value;
	__u8 high;
	__u8 unused;
};

#endif
