// The launchd job and bundle information carried inside the executable, in
// sections of their own so installers can read them from the file.

#define KESTRAVA_PLIST_SECTION(name) __attribute__((used, section(name), aligned(1)))

extern "C" {

KESTRAVA_PLIST_SECTION("__launchd_plist")
const char kestrava_launchd_plist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Label</key>
	<string>K7ZQ2WXB5D.Kestrava.helper</string>
	<key>KeepAlive</key>
	<true/>
</dict>
</plist>
)";

KESTRAVA_PLIST_SECTION("__info_plist")
const char kestrava_info_plist[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>K7ZQ2WXB5D.Kestrava.helper</string>
	<key>CFBundleInfoDictionaryVersion</key>
	<string>6.0</string>
	<key>CFBundleName</key>
	<string>K7ZQ2WXB5D.Kestrava.helper</string>
	<key>CFBundleShortVersionString</key>
	<string>0.8.30</string>
	<key>CFBundleVersion</key>
	<string>30</string>
	<key>SMAuthorizedClients</key>
	<array>
		<string>identifier "K7ZQ2WXB5D.Kestrava" and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] and certificate leaf[field.1.2.840.113635.100.6.1.13] and certificate leaf[subject.OU] = K7ZQ2WXB5D</string>
	</array>
</dict>
</plist>
)";
}
