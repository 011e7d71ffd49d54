// SPDX-License-Identifier: GPL-2.0
/*
 * The card writer's modem lines on one of the guest's 8250 ports. QEMU
 * carries no modem lines over its socket chardev: the guest would read
 * CTS, DSR and DCD on for ever and the host would never see RTS. The
 * device answers the PC's RTS with its DSR, so this module reports CTS and
 * DCD on and DSR equal to the port's own RTS. It uses the driver's own
 * get_mctrl hook; the data still goes through the emulated UART.
 */
#include <linux/module.h>
#include <linux/serial_8250.h>
#include <linux/serial_core.h>

/* Exported by the 8250 driver, declared only in its private header. */
struct uart_8250_port *serial8250_get_port(int line);

static int line = 1;
module_param(line, int, 0444);
MODULE_PARM_DESC(line, "the ttyS number whose far end is played (default 1)");

static struct uart_port *played;

static unsigned int cable_get_mctrl(struct uart_port *port)
{
	/* port->mctrl holds what the PC last drove, under the port lock. */
	unsigned int lines = TIOCM_CTS | TIOCM_CAR;

	if (port->mctrl & TIOCM_RTS)
		lines |= TIOCM_DSR;
	return lines;
}

static int __init cable_lines_init(void)
{
	struct uart_8250_port *up;

	if (line < 0 || line >= CONFIG_SERIAL_8250_RUNTIME_UARTS)
		return -EINVAL;
	up = serial8250_get_port(line);
	if (!up->port.iobase && !up->port.mapbase)
		return -ENODEV;
	/* A port whose driver has its own hook is not this rig's. */
	if (up->port.get_mctrl)
		return -EBUSY;
	played = &up->port;
	WRITE_ONCE(played->get_mctrl, cable_get_mctrl);
	pr_info("cable_lines: ttyS%d reads CTS and DCD on, DSR as its RTS\n", line);
	return 0;
}

static void __exit cable_lines_exit(void)
{
	WRITE_ONCE(played->get_mctrl, NULL);
}

module_init(cable_lines_init);
module_exit(cable_lines_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("A card writer's CTS, DSR and DCD on an emulated 8250 port");
