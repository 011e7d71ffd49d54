// SPDX-License-Identifier: GPL-2.0
/*
 * The card writer's modem lines on the guest's FTDI adapter. QEMU's FT232
 * takes its modem status from its chardev, and a socket has none: CTS, DSR
 * and DCD would read on for ever and the device's answer to RTS would never
 * be seen. The device answers the PC's RTS with its DSR, so this module
 * reports CTS and DCD on and DSR equal to the port's RTS, in both places
 * ftdi_sio learns the status: the reply to its control request on each
 * TIOCMGET, and the two status bytes at the head of each bulk-in packet.
 * It wraps those two hooks of ftdi_sio's usb_serial_driver and calls the
 * originals, so the requests still cross the emulated bus and ftdi_sio and
 * usbserial stay in the path.
 *
 * With answering=0 the card writer is switched off: every line reads off,
 * so the PC waits for its lines as long as the rig wants.
 *
 * It also counts what the rig measures: synchronous USB control requests
 * (a kprobe on usb_control_msg), TIOCMGET calls, and the port's bytes sent,
 * under /sys/module/ftdi_cable/parameters/.
 */
#include <linux/atomic.h>
#include <linux/kprobes.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/tty.h>
#include <linux/usb.h>
#include <linux/usb/serial.h>

#define FTDI_VENDOR 0x0403
#define FT232_PRODUCT 0x6001
/* The first status byte of each bulk-in packet. */
#define STATUS_CTS 0x10
#define STATUS_DSR 0x20
#define STATUS_RI 0x40
#define STATUS_RLSD 0x80

static struct usb_serial_driver *driver;
static struct usb_serial_port *played;
static int (*original_tiocmget)(struct tty_struct *tty);
static int (*original_tiocmset)(struct tty_struct *tty, unsigned int set, unsigned int clear);
static void (*original_dtr_rts)(struct usb_serial_port *port, int on);
static void (*original_process_read_urb)(struct urb *urb);
/* The PC's RTS as ftdi_sio last drove it. */
static bool rts_on;

static bool answering = true;
module_param(answering, bool, 0644);
MODULE_PARM_DESC(answering, "the card writer is on and answers RTS (default 1)");

static atomic_t control_requests = ATOMIC_INIT(0);
static atomic_t line_queries = ATOMIC_INIT(0);
static bool counting_requests;

static int get_count(char *buffer, const struct kernel_param *kp)
{
	if (kp->arg == &control_requests && !counting_requests)
		return sysfs_emit(buffer, "none\n");
	return sysfs_emit(buffer, "%d\n", atomic_read((atomic_t *)kp->arg));
}

static int get_tx(char *buffer, const struct kernel_param *kp)
{
	/* The port is held (get_device), so it outlives an unplugging. */
	return sysfs_emit(buffer, "%u\n", READ_ONCE(played->icount.tx));
}

static const struct kernel_param_ops count_ops = { .get = get_count };
static const struct kernel_param_ops tx_ops = { .get = get_tx };
module_param_cb(control_requests, &count_ops, &control_requests, 0444);
MODULE_PARM_DESC(control_requests, "synchronous USB control requests since loading");
module_param_cb(line_queries, &count_ops, &line_queries, 0444);
MODULE_PARM_DESC(line_queries, "TIOCMGET calls on the adapter since loading");
module_param_cb(tx, &tx_ops, NULL, 0444);
MODULE_PARM_DESC(tx, "bytes the adapter's port has sent");

static int cable_tiocmget(struct tty_struct *tty)
{
	int lines = original_tiocmget(tty);

	atomic_inc(&line_queries);
	if (lines < 0)
		return lines;
	WRITE_ONCE(rts_on, (lines & TIOCM_RTS) != 0);
	lines &= ~(TIOCM_CTS | TIOCM_DSR | TIOCM_CAR | TIOCM_RNG);
	if (!READ_ONCE(answering))
		return lines;
	lines |= TIOCM_CTS | TIOCM_CAR;
	if (lines & TIOCM_RTS)
		lines |= TIOCM_DSR;
	return lines;
}

static int cable_tiocmset(struct tty_struct *tty, unsigned int set, unsigned int clear)
{
	int result = original_tiocmset(tty, set, clear);

	if (result >= 0) {
		if (set & TIOCM_RTS)
			WRITE_ONCE(rts_on, true);
		if (clear & TIOCM_RTS)
			WRITE_ONCE(rts_on, false);
	}
	return result;
}

static void cable_dtr_rts(struct usb_serial_port *port, int on)
{
	original_dtr_rts(port, on);
	WRITE_ONCE(rts_on, on != 0);
}

static void cable_process_read_urb(struct urb *urb)
{
	unsigned char *data = urb->transfer_buffer;
	unsigned char lines = 0;
	unsigned int packet = usb_maxpacket(urb->dev, urb->pipe);
	unsigned int at;

	if (READ_ONCE(answering))
		lines = STATUS_CTS | STATUS_RLSD | (READ_ONCE(rts_on) ? STATUS_DSR : 0);
	/* ftdi_sio reads a status header every max-packet bytes. */
	if (packet > 0) {
		for (at = 0; at < urb->actual_length; at += packet)
			data[at] = (data[at] & ~(STATUS_CTS | STATUS_DSR | STATUS_RI | STATUS_RLSD)) | lines;
	}
	original_process_read_urb(urb);
}

static int count_request(struct kprobe *probe, struct pt_regs *regs)
{
	atomic_inc(&control_requests);
	return 0;
}

static struct kprobe request_probe = {
	.symbol_name = "usb_control_msg",
	.pre_handler = count_request,
};

static int find_adapter(struct usb_device *device, void *found)
{
	struct usb_interface *interface;
	struct usb_serial *serial;

	if (le16_to_cpu(device->descriptor.idVendor) != FTDI_VENDOR ||
	    le16_to_cpu(device->descriptor.idProduct) != FT232_PRODUCT)
		return 0;
	interface = usb_ifnum_to_if(device, 0);
	serial = interface ? usb_get_intfdata(interface) : NULL;
	if (!serial || !serial->type || serial->num_ports < 1 || !serial->port[0])
		return 0;
	*(struct usb_serial **)found = serial;
	get_device(&serial->port[0]->dev);
	return 1;
}

static int __init ftdi_cable_init(void)
{
	struct usb_serial *serial = NULL;

	usb_for_each_dev(&serial, find_adapter);
	if (!serial)
		return -ENODEV;
	played = serial->port[0];
	driver = serial->type;
	if (!driver->tiocmget || !driver->tiocmset || !driver->dtr_rts || !driver->process_read_urb) {
		put_device(&played->dev);
		return -EBUSY;
	}
	counting_requests = register_kprobe(&request_probe) == 0;
	original_tiocmget = driver->tiocmget;
	original_tiocmset = driver->tiocmset;
	original_dtr_rts = driver->dtr_rts;
	original_process_read_urb = driver->process_read_urb;
	WRITE_ONCE(driver->process_read_urb, cable_process_read_urb);
	WRITE_ONCE(driver->dtr_rts, cable_dtr_rts);
	WRITE_ONCE(driver->tiocmset, cable_tiocmset);
	WRITE_ONCE(driver->tiocmget, cable_tiocmget);
	pr_info("ftdi_cable: %s reads CTS and DCD on, DSR as its RTS%s\n", dev_name(&played->dev),
		counting_requests ? "; control requests counted" : "");
	return 0;
}

static void __exit ftdi_cable_exit(void)
{
	WRITE_ONCE(driver->tiocmget, original_tiocmget);
	WRITE_ONCE(driver->tiocmset, original_tiocmset);
	WRITE_ONCE(driver->dtr_rts, original_dtr_rts);
	WRITE_ONCE(driver->process_read_urb, original_process_read_urb);
	if (counting_requests)
		unregister_kprobe(&request_probe);
	synchronize_rcu();
	put_device(&played->dev);
}

module_init(ftdi_cable_init);
module_exit(ftdi_cable_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("A card writer's CTS, DSR and DCD on QEMU's FT232, through ftdi_sio");
