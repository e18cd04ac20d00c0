<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>AboutWindow</name>
    <message>
        <source>label.about.version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>label.about_text_1</source>
        <translation>Kestrava is a fast and private VPN client. Learn more on our</translation>
    </message>
    <message>
        <source>label.about_text_2</source>
        <translation>website</translation>
    </message>
    <message>
        <source>label.about_text_copyright</source>
        <translation>© %1 Kestrava. All rights reserved.</translation>
    </message>
    <message>
        <source>label.check.update</source>
        <translation>Check update</translation>
    </message>
    <message>
        <source>label.checking.update</source>
        <translation>Checking for update…</translation>
    </message>
</context>
<context>
    <name>ConfigWindow</name>
    <message>
        <source>action.cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>button.next</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>label.config.access_key</source>
        <translation>Access key</translation>
    </message>
    <message>
        <source>label.config.button.browse</source>
        <translation>Browse files</translation>
    </message>
    <message>
        <source>label.config.button.save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>label.config.button_next</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>label.config.drug_n_drop</source>
        <translation>Drag and drop to upload file. You can import only one profile at the time.</translation>
    </message>
    <message>
        <source>label.config.find_key</source>
        <translation>Provide your access key</translation>
    </message>
    <message>
        <source>label.config.import_profile</source>
        <translation>Import Profile</translation>
    </message>
    <message>
        <source>label.config.name_profile</source>
        <translation>name profile</translation>
    </message>
    <message>
        <source>label.config.profiles</source>
        <translation>Profiles</translation>
    </message>
    <message>
        <source>label.config.rename_profile</source>
        <translation>rename profile</translation>
    </message>
    <message>
        <source>label.config.select_file</source>
        <translation>Select file</translation>
    </message>
    <message>
        <source>label.config.start_ss</source>
        <translation>To connect to the VPN, copy and paste the access key from your VPN provider here.  The key starts with ssconf://</translation>
    </message>
    <message>
        <source>label.config.upload_file</source>
        <translation>Upload File</translation>
    </message>
    <message>
        <source>label.config.url</source>
        <translation>URL</translation>
    </message>
    <message>
        <source>label.edit.profile</source>
        <translation>Edit Profile</translation>
    </message>
    <message>
        <source>label.enter.password</source>
        <translation>Enter Password</translation>
    </message>
    <message>
        <source>label.enter.username</source>
        <translation>Enter Username</translation>
    </message>
    <message>
        <source>warning.msg.fail_conn_to_server</source>
        <translation>Don't have an access key?</translation>
    </message>
</context>
<context>
    <name>MenuPopup</name>
    <message>
        <source>label.menu</source>
        <translation>Menu</translation>
    </message>
    <message>
        <source>label.menu.about</source>
        <translation>About</translation>
    </message>
    <message>
        <source>label.menu.rate_us</source>
        <translation>Rate us</translation>
    </message>
    <message>
        <source>label.menu.settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>label.menu.support</source>
        <translation>Support</translation>
    </message>
</context>
<context>
    <name>NewVersionDialog</name>
    <message>
        <source>message.you_have_actual_version</source>
        <translation>You have the latest version</translation>
    </message>
    <message>
        <source>title.you_have_actual_version</source>
        <translation>Check for update</translation>
    </message>
</context>
<context>
    <name>ProfileWidget</name>
    <message>
        <source>label.edit</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>label.profile.activating</source>
        <translation>Activating</translation>
    </message>
    <message>
        <source>label.profile.active</source>
        <translation>Active</translation>
    </message>
    <message>
        <source>label.profile.cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>label.profile.connect</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>label.profile.disconnect</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>label.profile.disconnecting</source>
        <translation>Disconneting</translation>
    </message>
    <message>
        <source>label.profile.is_not_active</source>
        <translation>Deactivation</translation>
    </message>
    <message>
        <source>label.profile.not_active</source>
        <translation>Not Active</translation>
    </message>
    <message>
        <source>label.profile.remove</source>
        <translation>Remove</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>label.day</source>
        <translation>day</translation>
    </message>
    <message>
        <source>label.days</source>
        <translation>Days</translation>
    </message>
    <message>
        <source>label.disconnect_before_change_setting</source>
        <translation>Disconnect from the VPN before changing this setting</translation>
    </message>
    <message>
        <source>label.incorrect_domain_format</source>
        <translation>Incorrect domain format</translation>
    </message>
    <message>
        <source>label.msg.confitm</source>
        <translation>Confirmation</translation>
    </message>
    <message>
        <source>label.msg.del_conn</source>
        <translation>Do you really want to remove this profile?</translation>
    </message>
    <message>
        <source>label.msg.del_file</source>
        <translation>Failed to delete the file '%1'</translation>
    </message>
    <message>
        <source>label.msg.connection_dropped</source>
        <translation>The server stopped answering. Check the internet connection; if it works, ask the server&apos;s administrator whether the VPN server is running.</translation>
    </message>
    <message>
        <source>label.msg.fail_conn_proto</source>
        <translation>Failed to connect using protocol %1, file %2!</translation>
    </message>
    <message>
        <source>label.msg.helper_refused</source>
        <translation>The VPN service refused the connection: %1</translation>
    </message>
    <message>
        <source>label.msg.credentials_needed</source>
        <translation>The profile %1 needs a user name and password. Enter them on the profile&apos;s Edit Profile page, then connect again.</translation>
    </message>
    <message>
        <source>label.msg.tap_profile</source>
        <translation>The profile %1 is made for a TAP device. This system connects through TUN devices only: ask the server&apos;s administrator for a TUN profile.</translation>
    </message>
    <message>
        <source>label.msg.auth_refused</source>
        <translation>The server refused the user name or password. Check them on the profile&apos;s Edit Profile page, then connect again.</translation>
    </message>
    <message>
        <source>label.msg.key_passphrase</source>
        <translation>The private key is protected by a passphrase, which this application cannot ask for.</translation>
    </message>
    <message>
        <source>label.msg.one_time_code</source>
        <translation>The profile asks for a one-time code at each connect, which this application cannot ask for.</translation>
    </message>
    <message>
        <source>label.msg.refused_line</source>
        <translation>Remove that line from the profile, or ask the server&apos;s administrator for a profile without it.</translation>
    </message>
    <message>
        <source>label.msg.tls_failed</source>
        <translation>The TLS handshake with the server failed.</translation>
    </message>
    <message>
        <source>label.msg.no_server_answered</source>
        <translation>No server of the profile could be reached: %1. Check the internet connection; if it works, ask the server&apos;s administrator whether the VPN server is running.</translation>
    </message>
    <message>
        <source>label.msg.server_refused</source>
        <translation>%1 — connection refused</translation>
    </message>
    <message>
        <source>label.msg.server_silent</source>
        <translation>%1 — no answer</translation>
    </message>
    <message>
        <source>label.msg.server_unresolved</source>
        <translation>%1 — server name not found</translation>
    </message>
    <message>
        <source>label.msg.server_unreachable</source>
        <translation>%1 — network unreachable</translation>
    </message>
    <message>
        <source>label.msg.server_tls_failed</source>
        <translation>%1 — TLS handshake failed</translation>
    </message>
    <message>
        <source>label.msg.servers_more</source>
        <translation>and %1 more</translation>
    </message>
    <message>
        <source>label.msg.openvpn_ended</source>
        <translation>OpenVPN stopped: %1</translation>
    </message>
    <message>
        <source>label.msg.dns_step_failed</source>
        <translation>This computer&apos;s DNS settings for the VPN could not be made: the system&apos;s network settings did not answer in time. Connect again; if it fails again, restart the computer.</translation>
    </message>
    <message>
        <source>label.msg.lone_tls_failed</source>
        <translation>The TLS handshake with the server %1 failed: the profile&apos;s certificates or keys do not match the server&apos;s. Ask the server&apos;s administrator for a current profile.</translation>
    </message>
    <message>
        <source>label.msg.lone_unreachable</source>
        <translation>This computer&apos;s network has no route to the server %1. Check the internet connection; if the server&apos;s address is IPv6 and this network has no IPv6, ask the server&apos;s administrator for an IPv4 address.</translation>
    </message>
    <message>
        <source>label.msg.pushed_refused</source>
        <translation>The server %1 sent settings that the profile does not allow. Ask the server&apos;s administrator to change them on the server, or for a profile that allows them.</translation>
    </message>
    <message>
        <source>label.msg.openvpn_said</source>
        <translation>OpenVPN: %1</translation>
    </message>
    <message>
        <source>label.msg.server_pushed_refused</source>
        <translation>%1 — settings refused</translation>
    </message>
    <message>
        <source>label.msg.route_not_added</source>
        <translation>The server %1 sent a route this computer could not add: %2. Ask the server&apos;s administrator to correct that route on the server.</translation>
    </message>
    <message>
        <source>label.msg.route_not_added_unnamed</source>
        <translation>The server %1 sent a route this computer could not add. Ask the server&apos;s administrator to correct the routes the server sends.</translation>
    </message>
    <message>
        <source>label.msg.server_unreadable</source>
        <translation>%1 — its message could not be read</translation>
    </message>
    <message>
        <source>label.msg.server_no_settings</source>
        <translation>%1 — sent no settings</translation>
    </message>
    <message>
        <source>label.msg.server_try_ended</source>
        <translation>%1 — ended (%2)</translation>
    </message>
    <message>
        <source>label.msg.lone_unreadable</source>
        <translation>The server %1 refused the connection or sent no settings: OpenVPN could not read its message, which holds characters a message may not hold. Ask the server&apos;s administrator to check the messages the server sends, such as the reason of a refusal.</translation>
    </message>
    <message>
        <source>label.msg.lone_no_settings</source>
        <translation>The server %1 sent no settings after the connection was set up. Ask the server&apos;s administrator whether the server gives this profile its settings.</translation>
    </message>
    <message>
        <source>label.msg.lone_try_ended</source>
        <translation>OpenVPN ended the connection to the server %1 (%2). Connect again; if it ends the same way, ask the server&apos;s administrator.</translation>
    </message>
    <message>
        <source>label.msg.profile_route_not_added</source>
        <translation>The profile&apos;s line “%1” names a route this computer could not add: %2. Correct the line on the profile&apos;s Edit Profile page, or ask whoever gave you the profile for a corrected one.</translation>
    </message>
    <message>
        <source>label.msg.stopped_here</source>
        <translation>The VPN stopped on this computer: its OpenVPN process or the VPN service ended; the server had no part in it. Connect again; if it stops again, restart the computer.</translation>
    </message>
    <message>
        <source>label.msg.server_closed</source>
        <translation>The server %1 closed the connection. Connect again; if it closes it again, ask the server&apos;s administrator why.</translation>
    </message>
    <message>
        <source>label.msg.refused_by_server</source>
        <translation>The server %1 refused the connection without giving a reason. Ask the server&apos;s administrator whether this profile may connect.</translation>
    </message>
    <message>
        <source>label.msg.refused_by_server_why</source>
        <translation>The server %1 refused the connection for the reason below. Ask the server&apos;s administrator to change the server&apos;s settings or the profile.</translation>
    </message>
    <message>
        <source>label.msg.server_said</source>
        <translation>Server: %1</translation>
    </message>
    <message>
        <source>label.msg.compression_differs</source>
        <translation>The data from the server %1 could not be read: the profile&apos;s compression differs from the server&apos;s. Ask the server&apos;s administrator for a profile with the server&apos;s compression settings.</translation>
    </message>
    <message>
        <source>label.msg.data_unreadable</source>
        <translation>The data from the server %1 could not be read. Ask the server&apos;s administrator for a profile that matches the server&apos;s settings.</translation>
    </message>
    <message>
        <source>label.split_tunneling_error</source>
        <translation>Failed to turn on split tunneling</translation>
    </message>
    <message>
        <source>label.the_domain_was_added_earlier</source>
        <translation>This domain was added earlier</translation>
    </message>
    <message>
        <source>message.warning.reconnect</source>
        <translation>The profile of the last connection was not found.\nChoose a profile and connect again.</translation>
    </message>
    <message>
        <source>question.service_installed</source>
        <translation>The VPN service has been installed</translation>
    </message>
    <message>
        <source>question.service_not_detected_install_now</source>
        <translation>The VPN service is not installed. Install it now?</translation>
    </message>
    <message>
        <source>question.tap_not_detected_install_now</source>
        <translation>The TAP adapter is not installed. Install it now?</translation>
    </message>
    <message>
        <source>title.exit_confirmation</source>
        <translation>Confirmation</translation>
    </message>
    <message>
        <source>warning.can_not_get_connection_info</source>
        <translation>Could not get the connection details from the access key</translation>
    </message>
    <message>
        <source>warning.confirm_exit</source>
        <translation>Do you really want to quit %1?</translation>
    </message>
    <message>
        <source>warning.connection.same.name.alr.exist</source>
        <translation>A profile with this name already exists</translation>
    </message>
    <message>
        <source>warning.copy.file</source>
        <translation>Failed to copy the file!</translation>
    </message>
    <message>
        <source>warning.credentials.invalid</source>
        <translation>The user name and the password may hold any characters but line breaks and other control characters, and each at most 254 bytes.</translation>
    </message>
    <message>
        <source>warning.determinate.protocol</source>
        <translation>Failed to determine the protocol in the file!</translation>
    </message>
    <message>
        <source>warning.file.same.name.alr.exist</source>
        <translation>A file with this name already exists</translation>
    </message>
    <message>
        <source>warning.have_not_create_dir</source>
        <translation>Failed to create the profile folder</translation>
    </message>
    <message>
        <source>warning.link.ipv6</source>
        <translation>The link's server %1 is an IPv6 address, which is not supported. Use a link with an IPv4 address or a host name.</translation>
    </message>
    <message>
        <source>warning.link.option</source>
        <translation>The link asks for %1, which is not supported.</translation>
    </message>
    <message>
        <source>warning.link.server</source>
        <translation>The link's server &quot;%1&quot; needs a host and a port from 1 to 65535.</translation>
    </message>
    <message>
        <source>warning.link.ss_form</source>
        <translation>This ss:// key is not in the form that is read: the method and password must stand Base64-encoded before the server, as in ss://BASE64(method:password)@host:port (SIP002); only keys of the 2022 ciphers may carry them unencoded. Keys that are Base64-encoded as a whole are not read.</translation>
    </message>
    <message>
        <source>warning.link.ss_password</source>
        <translation>This kind of Shadowsocks key is not supported: its password has no &quot;:&quot;.</translation>
    </message>
    <message>
        <source>warning.link.unreadable</source>
        <translation>The access key could not be read. Keys that start with ss://, vless:// or ssconf:// are supported.</translation>
    </message>
    <message>
        <source>warning.name.invalid</source>
        <translation>The name may not be empty and may hold no spaces and no punctuation other than &quot;-&quot; and &quot;_&quot;.</translation>
    </message>
    <message>
        <source>warning.profile.encoding</source>
        <translation>The profile is saved as %1, an encoding that is not supported. Save it as UTF-8 and import it again.</translation>
    </message>
    <message>
        <source>warning.profile.file</source>
        <translation>The profile refers to the file &quot;%1&quot;, which cannot be read. Keep it as a regular file in the profile's folder, or remove the line that names it if the profile does without it, then import the profile again.</translation>
    </message>
    <message>
        <source>warning.profile.file_too_large</source>
        <translation>The profile refers to the file &quot;%1&quot;, which is too large: a file a profile names may hold at most %2 MiB.</translation>
    </message>
    <message>
        <source>warning.profile.is_link</source>
        <translation>This is a %1 link, not a profile file. Access keys (ss://, vless://, ssconf://) go into the &quot;Access key&quot; field on the &quot;URL&quot; tab.</translation>
    </message>
    <message>
        <source>warning.profile.lines_missing</source>
        <translation>The OpenVPN profile lacks lines the client requires: %1. Add them and import the profile again.</translation>
    </message>
    <message>
        <source>warning.remove.connected</source>
        <translation>Disconnect from this profile before removing it.</translation>
    </message>
    <message>
        <source>warning.service_install_error</source>
        <translation>Failed to install the VPN service</translation>
    </message>
    <message>
        <source>warning.tap_install_error</source>
        <translation>Failed to install the TAP adapter</translation>
    </message>
    <message>
        <source>warning.tap_installed</source>
        <translation>The TAP adapter has been installed</translation>
    </message>
    <message>
        <source>warning.unknown.error</source>
        <translation>Unknown error.</translation>
    </message>
    <message>
        <source>warning.update.compressed</source>
        <translation>The update was stopped: the server sent the image compressed, and only an uncompressed image is accepted.</translation>
    </message>
    <message>
        <source>warning.update.download_failed</source>
        <translation>The update was stopped: the image could not be downloaded.</translation>
    </message>
    <message>
        <source>warning.update.image_refused</source>
        <translation>The update was stopped: the downloaded image did not pass the check.</translation>
    </message>
    <message>
        <source>warning.update.redirected</source>
        <translation>The update was stopped: the server redirected the download to another address, and redirects are not followed.</translation>
    </message>
    <message>
        <source>warning.update.too_large</source>
        <translation>The update was stopped: the image is larger than %1 GiB.</translation>
    </message>
    <message>
        <source>warning.update.untrusted_server</source>
        <translation>The update was stopped: the update server's certificate is not trusted.</translation>
    </message>
    <message>
        <source>warning.update.will_close</source>
        <translation>The application will be closed.</translation>
    </message>
    <message>
        <source>warning.vpn_is_connected_confirm_exit</source>
        <translation>Do you really want to quit %1? A VPN connection will be terminated</translation>
    </message>
</context>
<context>
    <name>SettingsWindow</name>
    <message>
        <source>button.add_app</source>
        <translation>Add application</translation>
    </message>
    <message>
        <source>label.applications_dd</source>
        <translation>Applications</translation>
    </message>
    <message>
        <source>label.disable_vpn_for_apps</source>
        <translation>Turn off the VPN for these applications</translation>
    </message>
    <message>
        <source>label.disable_vpn_for_urls</source>
        <translation>Turn off the VPN for these websites</translation>
    </message>
    <message>
        <source>label.enable_vpn_for_apps</source>
        <translation>Use the VPN only for these applications</translation>
    </message>
    <message>
        <source>label.enable_vpn_for_urls</source>
        <translation>Use the VPN only for these websites</translation>
    </message>
    <message>
        <source>label.lang.lang</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>label.menu.settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>label.settings.autorun</source>
        <translation>Autorun</translation>
    </message>
    <message>
        <source>label.settings.autostart</source>
        <translation>Start the application only</translation>
    </message>
    <message>
        <source>label.settings.launchapp</source>
        <translation>Launch Kestrava at login</translation>
    </message>
    <message>
        <source>label.settings.reconnect</source>
        <translation>Start and connect to the last profile</translation>
    </message>
    <message>
        <source>label.web_sites_dd</source>
        <translation>Websites</translation>
    </message>
    <message>
        <source>label.website_search</source>
        <translation>Enter a domain</translation>
    </message>
    <message>
        <source>title.applications</source>
        <translation>Applications</translation>
    </message>
    <message>
        <source>title.split.tunneling</source>
        <translation>Split tunneling</translation>
    </message>
    <message>
        <source>title.website</source>
        <translation>Websites</translation>
    </message>
</context>
<context>
    <name>SplitBrowseApp</name>
    <message>
        <source>label.split.add.apps</source>
        <translation>Add applications</translation>
    </message>
    <message>
        <source>label.split.add.selected</source>
        <translation>Add selected</translation>
    </message>
    <message>
        <source>label.split.browse.apps</source>
        <translation>Browse</translation>
    </message>
</context>
<context>
    <name>SupportWindow</name>
    <message>
        <source>label.supp.qust1</source>
        <translation>For any questions about the app, email</translation>
    </message>
    <message>
        <source>label.supp.qust2</source>
        <translation>We will help you set up the connection and solve the problem.</translation>
    </message>
    <message>
        <source>label.supp.support</source>
        <translation>Support</translation>
    </message>
</context>
<context>
    <name>UIMessage</name>
    <message>
        <source>action.cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>action.no</source>
        <translation>No</translation>
    </message>
    <message>
        <source>action.ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>action.yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>title.error</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>title.information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>title.question</source>
        <translation>Question</translation>
    </message>
    <message>
        <source>title.warning</source>
        <translation>Warning</translation>
    </message>
</context>
<context>
    <name>UpdateWindow</name>
    <message>
        <source>action.cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>button.install</source>
        <translation>Install now</translation>
    </message>
    <message>
        <source>label.new_version_detected</source>
        <translation>New version found. Do you want to install?</translation>
    </message>
    <message>
        <source>label.recommendations_to_update</source>
        <translation>Update %1 now to ensure maximum security, better performance and get the latest features</translation>
    </message>
    <message>
        <source>label.update.apple</source>
        <translation>You can also update through the Mac App Store</translation>
    </message>
    <message>
        <source>label.update.important</source>
        <translation>New important update is available</translation>
    </message>
    <message>
        <source>label.update.improved</source>
        <translation>For improved performance of Kestrava we recommend you to update program</translation>
    </message>
    <message>
        <source>label.update.microsoft</source>
        <translation>You can also update through the Microsoft Store</translation>
    </message>
    <message>
        <source>label.update.new.version</source>
        <translation>New version is available</translation>
    </message>
    <message>
        <source>label.update.progress</source>
        <translation>Downloading in progress</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>action.close</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>action.connect</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>action.disconnect</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>action.disconnecting</source>
        <translation>Disconnecting</translation>
    </message>
    <message>
        <source>action.show_application</source>
        <translation>Show Application</translation>
    </message>
    <message>
        <source>label.connected</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>label.connecting</source>
        <translation>Connecting</translation>
    </message>
    <message>
        <source>label.disconnected</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>label.disconnecting</source>
        <translation>Disconnecting</translation>
    </message>
</context>
</TS>
