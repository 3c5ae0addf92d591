'use strict';
'require view';
'require rpc';
'require poll';
'require dom';
'require ui';

/*
 * The Wi-Fi daemon's status page: the daemon's health, its radios and the
 * stations of each access point, refreshed every few seconds and at once on
 * a station's event from uhttpd's event stream. A member of the admin group
 * may disconnect a station.
 */

/* ubus statuses the page tells apart: a full share is retried on the next poll. */
var UBUS_NO_MEMORY = 11;

var callStatus = rpc.declare({ object: 'kemi_wlan', method: 'status' });
var callRadios = rpc.declare({ object: 'kemi_wlan', method: 'radios' });
var callStations = rpc.declare({ object: 'kemi_wlan', method: 'stations', params: [ 'ifname' ] });
var callKick = rpc.declare({ object: 'kemi_wlan', method: 'kick', params: [ 'ifname', 'mac' ] });
var callAccess = rpc.declare({
	object: 'session',
	method: 'access',
	params: [ 'scope', 'object', 'function' ],
	expect: { access: false }
});

/* A reply is a table; a number is the call's ubus status. */
function failed(reply) {
	return typeof(reply) == 'number' ? reply : null;
}

function fieldText(value) {
	if (typeof(value) == 'boolean')
		return value ? _('yes') : _('no');
	return (value == null) ? '-' : String(value);
}

return view.extend({
	/* The last data shown: a busy status keeps it. */
	shown: null,
	mayKick: false,
	errorShown: false,

	/* Whether this session may disconnect stations, then what the page shows. */
	load: function() {
		var self = this;

		return callAccess('ubus', 'kemi_wlan', 'kick').then(function(access) {
			self.mayKick = (access === true);
			return self.read();
		});
	},

	read: function() {
		var self = this;

		return Promise.all([ callStatus(), callRadios() ]).then(function(replies) {
			var status = replies[0], radios = replies[1];
			var code = failed(status) || failed(radios);

			if (code != null)
				return self.busy(code);

			var aps = (radios.radios || []).filter(function(r) { return r.kind == 'ap' && r.attached; });

			return Promise.all(aps.map(function(r) { return callStations(r.ifname); })).then(function(lists) {
				var stations = {};

				for (var i = 0; i < aps.length; i++) {
					if (failed(lists[i]) == UBUS_NO_MEMORY)
						return self.busy(UBUS_NO_MEMORY);
					stations[aps[i].ifname] = failed(lists[i]) != null ? null : (lists[i].stations || []);
				}

				self.shown = { status: status, radios: radios.radios || [], stations: stations };
				return self.shown;
			});
		});
	},

	/* A full share: the last data again, quietly; any other failure as LuCI shows errors. */
	busy: function(code) {
		if (code != UBUS_NO_MEMORY && !this.errorShown) {
			this.errorShown = true;
			ui.addNotification(null, E('p', _('The Wi-Fi daemon could not be read: %s').format(rpc.getStatusText(code))), 'danger');
		}
		return this.shown;
	},

	renderDaemon: function(status) {
		var refused = status.refused || {};
		var refusals = Object.keys(refused).reduce(function(sum, k) { return sum + (+refused[k] || 0); }, 0);
		var rows = [
			[ _('Version'), status.version ],
			[ _('Uptime'), '%t'.format(status.uptime_s || 0) ],
			[ _('Started after a crash'), status.recovery ],
			[ _('Radios restored at start'), status.restored ],
			[ _('Requests refused'), refusals ]
		];

		return E('div', { 'class': 'cbi-section' }, [
			E('h3', _('Daemon')),
			E('table', { 'class': 'table', 'id': 'kemi-daemon' }, rows.map(function(row) {
				return E('tr', { 'class': 'tr' }, [
					E('td', { 'class': 'td left', 'width': '33%' }, row[0]),
					E('td', { 'class': 'td left' }, fieldText(row[1]))
				]);
			}))
		]);
	},

	renderRadios: function(radios) {
		var head = [ _('Interface'), _('Kind'), _('State'), _('Channel'), _('Frequency (MHz)'), _('SSID'),
		             _('BSSID'), _('Stations'), _('Attached'), _('Up') ];
		var keys = [ 'ifname', 'kind', 'state', 'channel', 'frequency', 'ssid', 'bssid', 'stations', 'attached', 'up' ];

		return E('div', { 'class': 'cbi-section' }, [
			E('h3', _('Radios')),
			E('table', { 'class': 'table', 'id': 'kemi-radios' }, [
				E('tr', { 'class': 'tr table-titles' }, head.map(function(h) { return E('th', { 'class': 'th' }, h); }))
			].concat(radios.map(function(r) {
				return E('tr', { 'class': 'tr', 'data-ifname': r.ifname }, keys.map(function(k) {
					return E('td', { 'class': 'td' }, fieldText(r[k]));
				}));
			})))
		]);
	},

	renderStations: function(ifname, stations) {
		var self = this;

		if (stations == null)
			return E('div', { 'class': 'cbi-section' }, [
				E('h3', _('Stations of %s').format(ifname)),
				E('p', { 'class': 'alert-message' }, _('The stations of this radio cannot be read.'))
			]);

		/* The station's own fields, signal first. */
		var keys = [];
		stations.forEach(function(s) {
			Object.keys(s).forEach(function(k) { if (k != 'mac' && keys.indexOf(k) < 0) keys.push(k); });
		});
		keys.sort(function(a, b) { return (b == 'signal') - (a == 'signal'); });

		var titles = [ _('MAC') ].concat(keys).concat(self.mayKick ? [ '' ] : []);
		var rows = stations.map(function(s) {
			var cells = [ E('td', { 'class': 'td' }, s.mac) ].concat(keys.map(function(k) {
				return E('td', { 'class': 'td' }, fieldText(s[k]));
			}));

			if (self.mayKick)
				cells.push(E('td', { 'class': 'td' }, E('button', {
					'class': 'cbi-button cbi-button-negative',
					'click': ui.createHandlerFn(self, 'handleKick', ifname, s.mac)
				}, _('Disconnect'))));

			return E('tr', { 'class': 'tr', 'data-mac': s.mac }, cells);
		});

		return E('div', { 'class': 'cbi-section' }, [
			E('h3', _('Stations of %s').format(ifname)),
			E('table', { 'class': 'table', 'data-stations': ifname }, [
				E('tr', { 'class': 'tr table-titles' }, titles.map(function(t) { return E('th', { 'class': 'th' }, t); }))
			].concat(rows.length ? rows : [
				E('tr', { 'class': 'tr placeholder' }, E('td', { 'class': 'td' }, E('em', _('No station is connected.'))))
			]))
		]);
	},

	renderAll: function(data) {
		var self = this;

		if (data == null)
			return E('p', { 'class': 'spinning' }, _('Reading the Wi-Fi daemon…'));

		return E('div', {}, [
			this.renderDaemon(data.status),
			this.renderRadios(data.radios)
		].concat(Object.keys(data.stations).map(function(ifname) {
			return self.renderStations(ifname, data.stations[ifname]);
		})));
	},

	refresh: function() {
		var self = this;

		return this.read().then(function(data) {
			var root = document.getElementById('kemi-wlan');
			if (root && data)
				dom.content(root, self.renderAll(data));
		});
	},

	handleKick: function(ifname, mac) {
		var self = this;

		return callKick(ifname, mac).then(function(code) {
			if (code != 0)
				ui.addNotification(null, E('p', _('%s could not be disconnected: %s').format(mac, rpc.getStatusText(code))), 'danger');
			return self.refresh();
		});
	},

	/* uhttpd's event stream of the object: a station's event refreshes the
	   page at once. The session goes as a bearer token, which EventSource
	   cannot send; the stream is read again when it ends. */
	follow: function() {
		var self = this;

		if (!window.fetch || !window.TextDecoder)
			return;

		fetch(L.env.ubuspath + 'subscribe/kemi_wlan', {
			headers: { 'Authorization': 'Bearer ' + L.env.sessionid }
		}).then(function(res) {
			if (!res.ok || !res.body)
				throw new Error(res.status);

			var reader = res.body.getReader(), decoder = new TextDecoder(), text = '';

			function more() {
				return reader.read().then(function(chunk) {
					if (chunk.done)
						throw new Error('end');

					text += decoder.decode(chunk.value, { stream: true });

					for (var end = text.indexOf('\n\n'); end >= 0; end = text.indexOf('\n\n')) {
						var message = text.substring(0, end);
						text = text.substring(end + 2);
						if (/^event: *AP-STA-/m.test(message))
							self.refresh();
					}

					return more();
				});
			}

			return more();
		}).catch(function() {
			window.setTimeout(function() { self.follow(); }, 5000);
		});
	},

	render: function(data) {
		var self = this;

		poll.add(function() { return self.refresh(); }, 5);
		this.follow();

		return E('div', { 'id': 'kemi-wlan' }, [ this.renderAll(data) ]);
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
