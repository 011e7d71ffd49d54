// SPDX-License-Identifier: GPL-2.0
/*
 * The parallel cable to a card writer on one of the guest's parport_pc
 * ports. QEMU's parallel port plays a printer: nothing outside the guest
 * can drive its status lines, and it hands its chardev only every second
 * byte of a toggling STROBE. So this module takes over the port's status
 * reads and watches its data and control writes, below ppdev and parport:
 * each write still reaches the emulated port, and is relayed to a card
 * writer in guest user space (/dev/parallel_cable), which answers with the
 * status lines the port's reads then show.
 *
 * The card writer's time is the port's status reads. A control write waits
 * until the card writer has seen it, and a status read waits when writes
 * before it are unseen or when the reads reach a step the card writer asked
 * to be woken at; otherwise a read is answered here, at once. So what the
 * PC reads follows from what it wrote and how often it read, never from
 * how the guest's scheduler ran the two.
 */
#include <linux/fs.h>
#include <linux/ktime.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/parport.h>
#include <linux/parport_pc.h>
#include <linux/preempt.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "parallel_cable_records.h"

static int port_number;
module_param_named(port, port_number, int, 0444);
MODULE_PARM_DESC(port, "the parportN the card writer hangs on (default 0)");

#define RING_RECORDS 256 /* a power of two */
#define BATCH_RECORDS 32
/* With no card writer the status inputs float high; BUSY reads inverted. */
#define STATUS_UNPLUGGED 0x7F
/* The four control lines, and the direction bit: data lines released. */
#define CONTROL_SEEN 0x2F
#define CONTROL_STROBE 0x01
/* A card writer that takes longer than this to answer is not waited for again. */
#define ANSWER_WAIT (2 * HZ)

static struct parport *port;
static struct parport_operations own_ops; /* the port's own, called first */
static DEFINE_SPINLOCK(cable_lock);
static DECLARE_WAIT_QUEUE_HEAD(to_far_end);
static DECLARE_WAIT_QUEUE_HEAD(answered_wait);

/* Under cable_lock. */
static struct {
	bool attached;
	bool unanswering;
	u8 status;
	u8 control; /* CONTROL_SEEN bits as last relayed */
	bool timed;
	u8 timed_mask;
	bool timed_high;
	u64 timed_at;
	u64 reads;
	u64 wake_at;
	struct cable_record ring[RING_RECORDS];
	u32 handed; /* records read by the card writer */
	u32 made;   /* records made; the last one's seq */
	u32 done;   /* records answered */
	/* What the port was asked to do, for the rig's figures. */
	u64 status_reads, data_writes, control_writes, direction_changes;
	u64 control_reads, data_reads, strobe_edges, ticks, waits;
	u64 late_answers, dropped;
	/* Operations and time at the last STROBE edge: what a wait costs. */
	u64 edge_operations, edge_ns;
} cable;

static u64 operations(void)
{
	return cable.status_reads + cable.data_writes + cable.control_writes + cable.direction_changes +
	       cable.control_reads + cable.data_reads;
}

static void drive(u8 mask, bool high)
{
	cable.status = high ? cable.status | mask : cable.status & ~mask;
}

static void apply_timed(void)
{
	if (cable.timed && cable.reads >= cable.timed_at) {
		cable.timed = false;
		drive(cable.timed_mask, cable.timed_high);
	}
}

/* A record for the card writer; its seq, or 0 when there is none to tell. */
static u32 make_record(u8 kind, u8 value)
{
	struct cable_record *record;

	if (!cable.attached)
		return 0;
	if (cable.made - cable.handed == RING_RECORDS) {
		cable.dropped++;
		return 0;
	}
	record = &cable.ring[cable.made % RING_RECORDS];
	cable.made++;
	*record = (struct cable_record){
		.step = cable.reads, .seq = cable.made, .kind = kind, .value = value
	};
	return cable.made;
}

static bool answered(u32 seq)
{
	unsigned long flags;
	bool yes;

	spin_lock_irqsave(&cable_lock, flags);
	yes = !cable.attached || cable.unanswering || (s32)(cable.done - seq) >= 0;
	spin_unlock_irqrestore(&cable_lock, flags);
	return yes;
}

/*
 * Until the card writer has answered record seq. Where the caller may not
 * sleep (parport_claim restores the control register under a lock) the
 * record is only handed on; the next read or control write waits for it.
 */
static void wait_for_answer(u32 seq)
{
	unsigned long flags;

	if (seq == 0)
		return;
	wake_up_interruptible(&to_far_end);
	if (!preemptible())
		return;
	spin_lock_irqsave(&cable_lock, flags);
	cable.waits++;
	spin_unlock_irqrestore(&cable_lock, flags);
	if (wait_event_timeout(answered_wait, answered(seq), ANSWER_WAIT) == 0) {
		spin_lock_irqsave(&cable_lock, flags);
		cable.unanswering = true;
		cable.late_answers++;
		spin_unlock_irqrestore(&cable_lock, flags);
		pr_warn("parallel_cable: the card writer did not answer within %d ms; not waited for again\n",
			jiffies_to_msecs(ANSWER_WAIT));
	}
}

/* The control register after one of the port's own operations changed it. */
static void control_changed(struct parport *p, bool every_write)
{
	const struct parport_pc_private *priv = p->physport->private_data;
	unsigned long flags;
	u32 seq = 0;
	u8 seen;

	spin_lock_irqsave(&cable_lock, flags);
	seen = READ_ONCE(priv->ctr) & CONTROL_SEEN;
	if (every_write || seen != cable.control) {
		if ((seen ^ cable.control) & CONTROL_STROBE) {
			cable.strobe_edges++;
			cable.edge_operations = operations();
			cable.edge_ns = ktime_get_ns();
		}
		cable.control = seen;
		seq = make_record(CABLE_CONTROL, seen);
	}
	spin_unlock_irqrestore(&cable_lock, flags);
	wait_for_answer(seq);
}

static unsigned char cable_read_status(struct parport *p)
{
	unsigned long flags;
	u32 seq = 0;
	u8 status;

	spin_lock_irqsave(&cable_lock, flags);
	cable.status_reads++;
	cable.reads++;
	apply_timed();
	if (cable.attached && cable.reads >= cable.wake_at) {
		cable.wake_at = CABLE_NEVER;
		cable.ticks++;
		seq = make_record(CABLE_TICK, 0);
	} else if (cable.attached && cable.done != cable.made) {
		seq = cable.made;
	}
	spin_unlock_irqrestore(&cable_lock, flags);
	wait_for_answer(seq);
	spin_lock_irqsave(&cable_lock, flags);
	apply_timed();
	status = cable.status;
	spin_unlock_irqrestore(&cable_lock, flags);
	return status;
}

static void cable_write_data(struct parport *p, unsigned char d)
{
	unsigned long flags;
	u32 seq;

	own_ops.write_data(p, d);
	spin_lock_irqsave(&cable_lock, flags);
	cable.data_writes++;
	seq = make_record(CABLE_DATA, d);
	spin_unlock_irqrestore(&cable_lock, flags);
	/* Seen with the control write or status read that follows. */
	if (seq)
		wake_up_interruptible(&to_far_end);
}

static unsigned char cable_read_data(struct parport *p)
{
	unsigned long flags;

	spin_lock_irqsave(&cable_lock, flags);
	cable.data_reads++;
	spin_unlock_irqrestore(&cable_lock, flags);
	return own_ops.read_data(p);
}

static void cable_write_control(struct parport *p, unsigned char d)
{
	unsigned long flags;

	own_ops.write_control(p, d);
	spin_lock_irqsave(&cable_lock, flags);
	cable.control_writes++;
	spin_unlock_irqrestore(&cable_lock, flags);
	control_changed(p, true);
}

static unsigned char cable_read_control(struct parport *p)
{
	unsigned long flags;

	spin_lock_irqsave(&cable_lock, flags);
	cable.control_reads++;
	spin_unlock_irqrestore(&cable_lock, flags);
	return own_ops.read_control(p);
}

static unsigned char cable_frob_control(struct parport *p, unsigned char mask, unsigned char val)
{
	unsigned char ctr = own_ops.frob_control(p, mask, val);

	control_changed(p, false);
	return ctr;
}

static void direction_changed(struct parport *p)
{
	unsigned long flags;

	spin_lock_irqsave(&cable_lock, flags);
	cable.direction_changes++;
	spin_unlock_irqrestore(&cable_lock, flags);
	control_changed(p, false);
}

static void cable_data_forward(struct parport *p)
{
	own_ops.data_forward(p);
	direction_changed(p);
}

static void cable_data_reverse(struct parport *p)
{
	own_ops.data_reverse(p);
	direction_changed(p);
}

static void cable_enable_irq(struct parport *p)
{
	own_ops.enable_irq(p);
	control_changed(p, false);
}

static void cable_disable_irq(struct parport *p)
{
	own_ops.disable_irq(p);
	control_changed(p, false);
}

static void cable_restore_state(struct parport *p, struct parport_state *s)
{
	own_ops.restore_state(p, s);
	control_changed(p, false);
}

/* ---- the card writer's side: /dev/parallel_cable ---------------------- */

static int far_end_open(struct inode *inode, struct file *file)
{
	unsigned long flags;
	int result = 0;

	spin_lock_irqsave(&cable_lock, flags);
	if (cable.attached) {
		result = -EBUSY;
	} else {
		cable.attached = true;
		cable.unanswering = false;
		cable.status = STATUS_UNPLUGGED;
		cable.timed = false;
		cable.wake_at = CABLE_NEVER;
		cable.handed = cable.made = cable.done = 0;
	}
	spin_unlock_irqrestore(&cable_lock, flags);
	return result ? result : nonseekable_open(inode, file);
}

static int far_end_release(struct inode *inode, struct file *file)
{
	unsigned long flags;

	spin_lock_irqsave(&cable_lock, flags);
	cable.attached = false;
	cable.status = STATUS_UNPLUGGED;
	cable.timed = false;
	spin_unlock_irqrestore(&cable_lock, flags);
	wake_up(&answered_wait);
	return 0;
}

static bool records_waiting(void)
{
	unsigned long flags;
	bool yes;

	spin_lock_irqsave(&cable_lock, flags);
	yes = cable.made != cable.handed;
	spin_unlock_irqrestore(&cable_lock, flags);
	return yes;
}

static ssize_t far_end_read(struct file *file, char __user *buffer, size_t count, loff_t *offset)
{
	struct cable_record batch[BATCH_RECORDS];
	unsigned long flags;
	size_t n = 0;
	int waited;

	if (count < sizeof(batch[0]))
		return -EINVAL;
	if (!records_waiting() && (file->f_flags & O_NONBLOCK))
		return -EAGAIN;
	waited = wait_event_interruptible(to_far_end, records_waiting());
	if (waited)
		return waited;
	spin_lock_irqsave(&cable_lock, flags);
	while (n < BATCH_RECORDS && n < count / sizeof(batch[0]) && cable.handed != cable.made) {
		batch[n++] = cable.ring[cable.handed % RING_RECORDS];
		cable.handed++;
	}
	spin_unlock_irqrestore(&cable_lock, flags);
	if (copy_to_user(buffer, batch, n * sizeof(batch[0])))
		return -EFAULT;
	return n * sizeof(batch[0]);
}

static void take_answer(const struct cable_record *record)
{
	switch (record->kind) {
	case CABLE_STATUS:
		if (record->step <= cable.reads) {
			drive(record->value, record->high);
			return;
		}
		/* One change waits at a time; an earlier one is made now. */
		if (cable.timed)
			drive(cable.timed_mask, cable.timed_high);
		cable.timed = true;
		cable.timed_mask = record->value;
		cable.timed_high = record->high;
		cable.timed_at = record->step;
		return;
	case CABLE_DONE:
		cable.done = record->seq;
		cable.wake_at = record->step;
		return;
	}
}

static ssize_t far_end_write(struct file *file, const char __user *buffer, size_t count, loff_t *offset)
{
	struct cable_record batch[BATCH_RECORDS];
	unsigned long flags;
	size_t taken = 0;

	if (count % sizeof(batch[0]) != 0)
		return -EINVAL;
	while (taken < count) {
		size_t n = min_t(size_t, (count - taken) / sizeof(batch[0]), BATCH_RECORDS);
		size_t i;

		if (copy_from_user(batch, buffer + taken, n * sizeof(batch[0])))
			return taken ? taken : -EFAULT;
		spin_lock_irqsave(&cable_lock, flags);
		for (i = 0; i < n; i++)
			take_answer(&batch[i]);
		spin_unlock_irqrestore(&cable_lock, flags);
		taken += n * sizeof(batch[0]);
	}
	wake_up(&answered_wait);
	return taken;
}

static const struct file_operations far_end_fops = {
	.owner = THIS_MODULE,
	.open = far_end_open,
	.release = far_end_release,
	.read = far_end_read,
	.write = far_end_write,
	.llseek = no_llseek,
};

static struct miscdevice far_end_device = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "parallel_cable",
	.fops = &far_end_fops,
	.mode = 0600,
};

/* ---- the rig's figures ------------------------------------------------ */

static int counts_get(char *buffer, const struct kernel_param *kp)
{
	unsigned long flags;
	int length;

	spin_lock_irqsave(&cable_lock, flags);
	length = scnprintf(buffer, PAGE_SIZE,
			   "far-end=%d status=%#04x control=%#04x reads=%llu data-writes=%llu control-writes=%llu direction-changes=%llu control-reads=%llu data-reads=%llu strobe-edges=%llu since-edge-operations=%llu since-edge-ms=%llu records=%u ticks=%llu waits=%llu late=%llu dropped=%llu\n",
			   cable.attached, cable.status, cable.control, cable.status_reads, cable.data_writes,
			   cable.control_writes, cable.direction_changes, cable.control_reads, cable.data_reads,
			   cable.strobe_edges, operations() - cable.edge_operations,
			   cable.strobe_edges ? (ktime_get_ns() - cable.edge_ns) / NSEC_PER_MSEC : 0,
			   cable.made, cable.ticks, cable.waits, cable.late_answers,
			   cable.dropped);
	spin_unlock_irqrestore(&cable_lock, flags);
	return length;
}

static int counts_set(const char *value, const struct kernel_param *kp)
{
	return -EPERM;
}

static const struct kernel_param_ops counts_ops = {
	.get = counts_get,
	.set = counts_set,
};
module_param_cb(counts, &counts_ops, NULL, 0444);
MODULE_PARM_DESC(counts, "what the port was asked to do, and the card writer's state");

/* ---- taking the port over --------------------------------------------- */

static void install(struct parport_operations *ops)
{
	WRITE_ONCE(ops->read_status, cable_read_status);
	WRITE_ONCE(ops->write_data, cable_write_data);
	WRITE_ONCE(ops->read_data, cable_read_data);
	WRITE_ONCE(ops->write_control, cable_write_control);
	WRITE_ONCE(ops->read_control, cable_read_control);
	WRITE_ONCE(ops->frob_control, cable_frob_control);
	WRITE_ONCE(ops->data_forward, cable_data_forward);
	WRITE_ONCE(ops->data_reverse, cable_data_reverse);
	WRITE_ONCE(ops->enable_irq, cable_enable_irq);
	WRITE_ONCE(ops->disable_irq, cable_disable_irq);
	WRITE_ONCE(ops->restore_state, cable_restore_state);
}

static void uninstall(struct parport_operations *ops)
{
	WRITE_ONCE(ops->read_status, own_ops.read_status);
	WRITE_ONCE(ops->write_data, own_ops.write_data);
	WRITE_ONCE(ops->read_data, own_ops.read_data);
	WRITE_ONCE(ops->write_control, own_ops.write_control);
	WRITE_ONCE(ops->read_control, own_ops.read_control);
	WRITE_ONCE(ops->frob_control, own_ops.frob_control);
	WRITE_ONCE(ops->data_forward, own_ops.data_forward);
	WRITE_ONCE(ops->data_reverse, own_ops.data_reverse);
	WRITE_ONCE(ops->enable_irq, own_ops.enable_irq);
	WRITE_ONCE(ops->disable_irq, own_ops.disable_irq);
	WRITE_ONCE(ops->restore_state, own_ops.restore_state);
}

static int __init parallel_cable_init(void)
{
	const struct parport_pc_private *priv;
	int result;

	port = parport_find_number(port_number);
	if (!port)
		return -ENODEV;
	/*
	 * parport_pc gives each port its own copy of its operations, and its
	 * private data holds the control register as last written.
	 */
	if (!port->ops->owner || strcmp(port->ops->owner->name, "parport_pc") != 0 ||
	    port->physport != port || !port->private_data) {
		result = -ENODEV;
		goto put_port;
	}
	if (!try_module_get(port->ops->owner)) {
		result = -ENODEV;
		goto put_port;
	}
	result = misc_register(&far_end_device);
	if (result)
		goto put_driver;
	priv = port->private_data;
	own_ops = *port->ops;
	cable.status = STATUS_UNPLUGGED;
	cable.control = READ_ONCE(priv->ctr) & CONTROL_SEEN;
	cable.wake_at = CABLE_NEVER;
	install(port->ops);
	pr_info("parallel_cable: %s has a card writer's cable: /dev/%s\n", port->name, far_end_device.name);
	return 0;

put_driver:
	module_put(port->ops->owner);
put_port:
	parport_put_port(port);
	return result;
}

/* Only unloaded while nothing uses the port. */
static void __exit parallel_cable_exit(void)
{
	uninstall(port->ops);
	misc_deregister(&far_end_device);
	module_put(port->ops->owner);
	parport_put_port(port);
}

module_init(parallel_cable_init);
module_exit(parallel_cable_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("A card writer's end of the parallel cable on a parport_pc port, relayed to user space");
