import QtQuick

// Strength and health as a user meets them: a weak master password asked
// about once more, then the health report from the sidebar, its findings,
// and an entry opening the credential.
// qmllint disable unqualified
KestruneTestCase {
    name: "Health"
    readonly property string weakMaster: "Quarrington1987"

    function initTestCase() {
        openApp()
        win.width = 1280
        win.height = 800
    }

    function test_1_weak_master_password_is_asked_about_once_more() {
        screenIs("register")
        typeInto("fullNameField", "Wilhelmina Quarrington")
        typeInto("emailField", "wq@example.org")
        typeInto("passwordField", weakMaster)
        typeInto("confirmField", weakMaster)
        // The meter reads the bridge: the account holder's name is a weak guess.
        var meter = visibleItem("strengthMeter")
        compare(meter.score, 1)
        // The words of the score alone: an instant crack time is not shown.
        compare(visibleItem("strengthLabel").text, "Strength: Weak")
        compare(visibleItem("strengthWarning").text, "Names and e-mail addresses are easy to guess")
        pressEnter()
        var notice = visibleItem("weakPasswordNotice")
        verify(notice.visible)
        compare(win.screen, "register")
        compare(uiBridge.isRegistered, false)
        compare(visibleItem("createButton").text, "Use this weak password")
        shot("30-register-weak-password")
        // A change of the password asks again.
        typeInto("passwordField", weakMaster + "x")
        verify(!notice.visible)
        typeInto("passwordField", weakMaster)
        pressEnter()   // on to the confirmation field
        pressEnter()
        verify(notice.visible)
        // Enter again does not take it: the question has the focus on
        // "Choose another", and Enter in the field is no answer.
        verify(visibleItem("chooseAnotherButton").activeFocus)
        visibleItem("confirmField").forceActiveFocus()
        pressEnter()
        pressEnter()
        compare(win.screen, "register")
        compare(uiBridge.isRegistered, false)
        verify(visibleItem("generateMasterButton").visible)
        // "Choose another" empties the fields and starts again.
        visibleItem("chooseAnotherButton").forceActiveFocus()
        pressEnter()
        compare(visibleItem("passwordField").text, "")
        verify(!notice.visible)
        typeInto("passwordField", weakMaster)
        typeInto("confirmField", weakMaster)
        pressEnter()
        verify(notice.visible)
        click("createButton")
        screenIs("vault")
    }

    function test_2_health_report_lists_the_findings() {
        var names = ["Clean", "Weak", "Shop A", "Shop B"]
        var passwords = ["Vh3$kq9!Lm2#Xz7@", "Password1!", "shared-Kq8#zP3!wX", "shared-Kq8#zP3!wX"]
        var ids = {}
        for (var i = 0; i < names.length; ++i) {
            uiBridge.addCredential({ service_name: names[i], password: passwords[i] })
            ids[names[i]] = uiBridge.selectedId
        }
        compare(item("healthEntry").countText, "")
        click("healthEntry")
        visibleItem("healthReport")
        tryVerify(function () { return !uiBridge.healthCheckRunning && uiBridge.healthReport.checked === 4 }, 20000)
        verify(!maybe("credentialPanel").visible, "the report takes the list's place")
        var report = uiBridge.healthReport
        compare(report.weak, [ids["Weak"]])
        compare(report.reused, [[ids["Shop A"], ids["Shop B"]]])
        compare(report.score, 25)
        compare(visibleItem("healthScore").text, "25")
        compare(item("healthEntry").countText, "25/100")
        shot("31-health-1280x800")

        // Selecting a weak entry opens that credential beside the report.
        click("healthEntry_weak_" + ids["Weak"])
        compare(uiBridge.selectedId, ids["Weak"])
        tryCompare(visibleItem("detailTitle"), "text", "Weak")
        visibleItem("healthEntry_reused_" + ids["Shop B"])
        win.width = 900
        win.height = 600
        waitForRendering(win.contentItem)
        shot("32-health-900x600")
        win.width = 1280
        win.height = 800
    }

    function test_2b_an_edit_marks_the_report_outdated() {
        var weakId = uiBridge.healthReport.weak[0]
        verify(!uiBridge.healthReportOutdated)
        verify(!item("healthOutdated").visible)
        uiBridge.updateCredential({ id: weakId, password: "Tr0ub4dour&3-horse-staple-Weak" })
        tryVerify(function () { return uiBridge.healthReportOutdated }, 5000, "an edited password outdates the report")
        visibleItem("healthOutdated")
        shot("31b-health-outdated")
        click("healthCheckAgainButton")
        tryVerify(function () { return !uiBridge.healthCheckRunning && !uiBridge.healthReportOutdated }, 30000)
        compare(uiBridge.healthReport.weak, [])
        verify(!item("healthOutdated").visible)
        // Back as it was, for the tests after this one.
        uiBridge.updateCredential({ id: weakId, password: "Password1!" })
        click("healthCheckAgainButton")
        tryVerify(function () { return !uiBridge.healthCheckRunning && uiBridge.healthReport.weak.length === 1 }, 30000)
    }

    function test_3_a_list_filter_closes_the_report() {
        click("filter_All")
        tryVerify(function () { return maybe("credentialPanel").visible })
        tryVerify(function () { return maybe("healthReport") === null }, 5000, "the report is gone")
        verify(item("healthEntry").countText === "25/100", "the score stays on the sidebar entry")
    }

    function test_4_locking_drops_the_report() {
        keyClick(Qt.Key_L, Qt.ControlModifier)
        screenIs("unlock")
        compare(uiBridge.healthReport.score, undefined)
        unlockWith(weakMaster)
        screenIs("vault")
        compare(item("healthEntry").countText, "")
    }

    function test_5_weak_new_master_password_is_asked_about_once_more() {
        click("settingsButton")
        visibleItem("settingsPage")
        typeInto("oldMasterField", weakMaster)
        typeInto("newMasterField", "Password1!")
        typeInto("confirmMasterField", "Password1!")
        click("changeMasterButton")
        var message = visibleItem("masterMessage")
        verify(message.text.indexOf("cracked instantly") >= 0, message.text)
        verify(message.text.indexOf("This is similar to a commonly used password") >= 0, message.text)
        compare(visibleItem("changeMasterButton").text, "Use this weak password")
        shot("33-master-weak-password")
        click("changeMasterButton")
        tryCompare(message, "text", "Master password changed.", 30000)
        keyClick(Qt.Key_L, Qt.ControlModifier)
        unlockWith("Password1!")
        screenIs("vault")
    }
}
