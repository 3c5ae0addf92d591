// The process manager's `system board` object, as LuCI's theme header reads
// it: a small stand-in for the web test.
'use strict';

import * as ubus from 'ubus';
import * as uloop from 'uloop';

uloop.init();
let bus = ubus.connect();
bus.publish('system', {
	board: {
		call: () => ({
			kernel: '6.1.0', hostname: 'gateway', system: 'ARMv7 Processor rev 5 (v7l)',
			model: 'KEMI test gateway', board_name: 'kemi,test', rootfs_type: 'squashfs',
			release: { distribution: 'OpenWrt', version: '23.05.0', revision: 'r0', target: 'armvirt/32',
			           description: 'OpenWrt 23.05.0' }
		})
	}
});
uloop.run();
